// Kept-open record files and files of one record: opening, creating,
// locked and retried transfers. Raises its fixed texts and nothing else;
// never prints.
#include "bbsdata/record_file.h"

#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"

namespace bbsdata {
namespace {

const char* error_format(Direction direction) {
  return direction == Direction::read ? "Disk read error: %s" : "Disk write error: %s";
}

std::uint16_t move(Direction direction, std::uint8_t* data, std::uint16_t size,
                   std::uint16_t count, platform::File& file, shareio::LockBudget& budget) {
  return direction == Direction::read ? shareio::read_locked(data, size, count, file, budget)
                                      : shareio::write_locked(data, size, count, file, budget);
}

// Unbuffered: a write that failed leaves nothing behind to be written at
// the close, after the transfer was tried again.
const char* open_mode(Access access) { return access == Access::read_only ? "rbu" : "r+bu"; }

std::uint32_t length_of(const Piece* pieces, int piece_count) {
  std::uint32_t length = 0;
  for (int i = 0; i < piece_count; ++i) length += std::uint32_t{pieces[i].size} * pieces[i].count;
  return length;
}

// Moves the pieces back to back from `offset`, the caller holding the lock
// on their bytes; a write is flushed. Several pieces go through one buffer
// in one read or write: the file is unbuffered, and each call would be a
// system call of its own.
bool move_unlocked(Direction direction, std::uint32_t offset, const Piece* pieces, int piece_count,
                   platform::File& file) {
  if (!platform::ops.seek(file, offset, platform::Origin::start)) return false;
  if (piece_count == 1) {
    const Piece& p = pieces[0];
    std::size_t n = direction == Direction::read ? platform::ops.read(p.data, p.size, p.count, file)
                                                 : platform::ops.write(p.data, p.size, p.count, file);
    return n == p.count && (direction == Direction::read || platform::ops.flush(file) == 0);
  }
  std::vector<std::uint8_t> joined(length_of(pieces, piece_count));
  if (direction == Direction::write) {
    std::size_t at = 0;
    for (int i = 0; i < piece_count; ++i) {
      std::size_t n = std::size_t{pieces[i].size} * pieces[i].count;
      if (n != 0) std::memcpy(joined.data() + at, pieces[i].data, n);
      at += n;
    }
    return platform::ops.write(joined.data(), 1, joined.size(), file) == joined.size() &&
           platform::ops.flush(file) == 0;
  }
  if (platform::ops.read(joined.data(), 1, joined.size(), file) != joined.size()) return false;
  std::size_t at = 0;
  for (int i = 0; i < piece_count; ++i) {
    std::size_t n = std::size_t{pieces[i].size} * pieces[i].count;
    if (n != 0) std::memcpy(pieces[i].data, joined.data() + at, n);
    at += n;
  }
  return true;
}

// After a write that reported failure: whether its bytes are in the file
// all the same (a flush that failed once they were written, say). Read back
// under the lock still held, so no other writer can have put them there;
// written again, an appended record would stand twice and a raised counter
// be raised twice.
bool landed(std::uint32_t offset, const Piece* pieces, int piece_count, platform::File& file) {
  std::vector<std::uint8_t> wanted;
  for (int i = 0; i < piece_count; ++i) {
    const std::uint8_t* b = static_cast<const std::uint8_t*>(pieces[i].data);
    wanted.insert(wanted.end(), b, b + std::size_t{pieces[i].size} * pieces[i].count);
  }
  std::vector<std::uint8_t> found(wanted.size());
  return platform::ops.seek(file, offset, platform::Origin::start) &&
         platform::ops.read(found.data(), 1, found.size(), file) == found.size() && found == wanted;
}

}  // namespace

void fail_transfer(const shareio::LockBudget& budget, Direction direction,
                   const std::string& name, const std::string& path) {
  std::string detail = path.empty() ? std::string() : kolva::about(path, !budget.timed_out);
  if (budget.timed_out) kolva::fail_about(detail, "Record locked by another program: %s", name.c_str());
  kolva::fail_about(detail, error_format(direction), name.c_str());
}

std::uint32_t record_offset(std::uint16_t n, std::uint32_t record_size, const std::string& name,
                            Direction direction) {
  // Computed wide: 32768 records of a large record would pass 32 bits.
  std::uint64_t offset = (std::uint64_t{n} - 1) * record_size;
  if (n == 0 || n > 32768 || offset > 0xFFFFFFFFu) kolva::fail(error_format(direction), name.c_str());
  return static_cast<std::uint32_t>(offset);
}

// --- kept-open files ------------------------------------------------------------

KeptFile::KeptFile(std::string path, std::string name, Access access, Missing missing)
    : path_(std::move(path)), name_(std::move(name)), access_(access), missing_(missing) {
  int error = 0;
  file_ = shareio::open_retry(path_.c_str(), open_mode(access_), platform::share_mode_deny_none, &error);
  // Read as empty, it is never transferred; left unmade.
  if (!file_ && error == platform::error_not_found && missing_ == Missing::empty) return;
  if (!file_) open();
}

void KeptFile::open() {
  int error = 0;
  file_ = shareio::open_retry(path_.c_str(), open_mode(access_), platform::share_mode_deny_none, &error);
  if (!file_ && error == platform::error_not_found && access_ == Access::update &&
      missing_ == Missing::create)
    create();
  if (!file_) kolva::fail_about(kolva::about(path_), "Unable to open: %s", name_.c_str());
}

// A file made new must be one the BBS can use as it uses the rest: it takes
// after MCONF.DAT beside it (after the directory, where that is missing or
// is the file itself), or goes again before anything is written to it. One
// made by another program meanwhile is opened as it stands.
void KeptFile::create() {
  std::string host = platform::host_path(path_.c_str());
  file_ = platform::ops.open(path_.c_str(), "w+bxu", platform::share_mode_deny_none, nullptr);
  platform::FileStatus status;
  if (!file_) {
    // The reason of the failed creation stays for the text, unless the file is there now.
    if (platform::ops.status(host.c_str(), true, &status) == 0)
      file_ = shareio::open_retry(path_.c_str(), "r+bu", platform::share_mode_deny_none);
    return;
  }
  std::size_t cut = path_.find_last_of("\\/");
  std::string directory = cut == std::string::npos ? std::string() : path_.substr(0, cut + 1);
  std::string like = platform::host_path((directory + "MCONF.DAT").c_str());
  directory = directory.empty() ? std::string(".") : platform::host_path(directory.c_str());
  if (like == host || platform::ops.status(like.c_str(), true, &status) != 0) like = directory;
  if (platform::ops.take_after(file_, like.c_str(), platform::Likeness::group_and_mode) == 0) return;
  std::string detail = kolva::about(path_);
  file_.close();
  platform::ops.remove(path_.c_str());
  kolva::fail_about(detail, "Unable to give %s the ownership of MCONF.DAT", name_.c_str());
}

void KeptFile::transfer(std::uint32_t offset, const Piece* pieces, int piece_count,
                        Direction direction) {
  if (access_ == Access::read_only && direction == Direction::write)
    kolva::fail(error_format(direction), name_.c_str());
  // Reopening cures a file gone bad, not a range another program holds:
  // the lock is waited for once, across every attempt.
  if (!file_) open();  // one read as empty: there is nothing to transfer
  shareio::LockBudget budget;
  for (int attempt = 1; attempt <= transfer_attempts; ++attempt) {
    if (attempt > 1) {
      file_.close();
      open();
    }
    if (!platform::ops.seek(file_, offset, platform::Origin::start)) continue;
    bool moved = true;
    for (int i = 0; i < piece_count && moved; ++i) {
      const Piece& p = pieces[i];
      moved = move(direction, p.data, p.size, p.count, file_, budget) == p.count;
    }
    if (moved) return;
    if (budget.timed_out) break;
  }
  fail_transfer(budget, direction, name_, path_);
}

void KeptFile::update(std::uint32_t offset, const Piece* pieces, int piece_count,
                      const std::function<void()>& change) {
  if (access_ == Access::read_only) kolva::fail(error_format(Direction::write), name_.c_str());
  if (!file_) open();  // one read as empty and left unmade
  std::uint32_t length = length_of(pieces, piece_count);
  shareio::LockBudget budget;
  Direction failed = Direction::read;
  for (int attempt = 1; attempt <= transfer_attempts; ++attempt) {
    if (attempt > 1) {
      file_.close();
      open();
    }
    shareio::RangeLock lock(file_, offset, length, budget);
    if (!lock.held()) break;
    failed = Direction::read;
    if (!move_unlocked(Direction::read, offset, pieces, piece_count, file_)) continue;
    change();
    failed = Direction::write;
    if (move_unlocked(Direction::write, offset, pieces, piece_count, file_) ||
        landed(offset, pieces, piece_count, file_))
      return;
  }
  fail_transfer(budget, failed, name_, path_);
}

std::uint32_t KeptFile::append(std::uint32_t align, const Piece* pieces, int piece_count,
                               const std::function<void(std::uint32_t)>& check) {
  if (access_ == Access::read_only) kolva::fail(error_format(Direction::write), name_.c_str());
  if (!file_) open();  // one read as empty and left unmade
  std::uint32_t length = length_of(pieces, piece_count);
  shareio::LockBudget budget;
  Direction failed = Direction::read;
  for (int attempt = 1; attempt <= transfer_attempts && budget.failures_left > 0;) {
    std::int64_t end = platform::ops.file_length(file_);
    failed = Direction::read;
    if (end < 0 || end > 0xFFFFFFFF) {
      ++attempt;
      file_.close();
      open();
      continue;
    }
    auto offset = static_cast<std::uint32_t>(end / align * align);
    shareio::RangeLock lock(file_, offset, length, budget);
    if (!lock.held()) break;
    // Another writer may have appended while the lock was coming: its bytes
    // lie where ours would go, so the end is taken again.
    if (platform::ops.file_length(file_) != end) {
      --budget.failures_left;
      continue;
    }
    check(offset);
    failed = Direction::write;
    if (move_unlocked(Direction::write, offset, pieces, piece_count, file_) ||
        landed(offset, pieces, piece_count, file_))
      return offset;
    ++attempt;
    lock.release();
    file_.close();
    open();
  }
  if (budget.failures_left <= 0) budget.timed_out = true;
  fail_transfer(budget, failed, name_, path_);
}

std::uint16_t KeptFile::count_records(std::uint32_t record_size) {
  std::int64_t bytes = length();
  if (bytes <= 0) return 0;
  std::int64_t count = bytes / record_size;
  if (count > 0xFFFF) kolva::fail("Too many records: %s", name_.c_str());
  return static_cast<std::uint16_t>(count);
}

std::int64_t KeptFile::length() { return file_ ? platform::ops.file_length(file_) : 0; }

void KeptFile::sync() {
  if (!file_ && missing_ == Missing::empty) return;  // never made, nothing written
  if (platform::ops.sync(file_) != 0)
    kolva::fail_about(kolva::about(path_), error_format(Direction::write), name_.c_str());
}

// --- files of one record ---------------------------------------------------------

void transfer_one_record(const std::string& path, const char* name, std::uint8_t* image,
                         std::uint16_t size, Direction direction, Access access) {
  if (access == Access::read_only && direction == Direction::write)
    kolva::fail(error_format(direction), name);
  shareio::LockBudget budget;
  for (int attempt = 1;; ++attempt) {
    platform::File file = shareio::open_retry(path.c_str(), open_mode(access), platform::share_mode_deny_none);
    if (!file) kolva::fail_about(kolva::about(path), "Unable to open: %s", name);
    std::uint16_t moved = move(direction, image, size, 1, file, budget);
    // A counter written is on the disk before the caller goes on.
    bool synced = moved != 1 || direction == Direction::read || platform::ops.sync(file) == 0;
    file.close();
    if (!synced) kolva::fail_about(kolva::about(path), error_format(direction), name);
    if (moved == 1) return;
    if (budget.timed_out || attempt >= transfer_attempts) fail_transfer(budget, direction, name, path);
  }
}

void update_one_record(const std::string& path, const char* name, std::uint8_t* image,
                       std::uint16_t size, const std::function<void()>& change, Access access) {
  if (access == Access::read_only) kolva::fail(error_format(Direction::write), name);
  shareio::LockBudget budget;
  Direction failed = Direction::read;
  for (int attempt = 1; attempt <= transfer_attempts; ++attempt) {
    platform::File file = shareio::open_retry(path.c_str(), open_mode(access), platform::share_mode_deny_none);
    if (!file) kolva::fail_about(kolva::about(path), "Unable to open: %s", name);
    Piece piece{image, size, 1};
    shareio::RangeLock lock(file, 0, size, budget);
    if (!lock.held()) break;
    failed = Direction::read;
    if (!move_unlocked(Direction::read, 0, &piece, 1, file)) continue;
    change();
    failed = Direction::write;
    if (!move_unlocked(Direction::write, 0, &piece, 1, file) && !landed(0, &piece, 1, file)) continue;
    // A counter written is on the disk before the caller goes on.
    bool synced = platform::ops.sync(file) == 0;
    lock.release();
    file.close();
    if (!synced) kolva::fail_about(kolva::about(path), error_format(Direction::write), name);
    return;
  }
  fail_transfer(budget, failed, name, path);
}

}  // namespace bbsdata
