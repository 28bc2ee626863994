// The TriBBS data files and record access. Reports fatal conditions through
// error_hook and nothing else; prints only through the default reporter.
#include "bbsdata/files.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "bbsdata/le.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace bbsdata {

FileState files;
ErrorHook error_hook = report_error;

// --- fields --------------------------------------------------------------------

std::uint16_t system_message_count(const SysDat1Record& r) {
  return le::load16(&r.image[SysDat1Record::system_message_count]);
}
void set_system_message_count(SysDat1Record& r, std::uint16_t v) {
  le::store16(&r.image[SysDat1Record::system_message_count], v);
}
std::uint16_t alias_index_enabled(const SysDat1Record& r) {
  return le::load16(&r.image[SysDat1Record::alias_index_enabled]);
}
std::string main_directory(const SysDat2Record& r) {
  return get_text(&r.image[SysDat2Record::main_directory], SysDat2Record::size);
}
std::uint16_t header_word(const MconfRecord& r) {
  return le::load16(&r.image[MconfRecord::header_word]);
}
std::int32_t highest_message_number(const MconfRecord& r) {
  return static_cast<std::int32_t>(le::load32(&r.image[MconfRecord::highest_message_number]));
}
void set_highest_message_number(MconfRecord& r, std::int32_t v) {
  le::store32(&r.image[MconfRecord::highest_message_number], static_cast<std::uint32_t>(v));
}
std::uint32_t messages_posted(const UserRecord& r) {
  return le::load32(&r.image[UserRecord::messages_posted]);
}
void set_messages_posted(UserRecord& r, std::uint32_t v) {
  le::store32(&r.image[UserRecord::messages_posted], v);
}

std::string get_text(const std::uint8_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

void set_text(std::uint8_t* field, std::size_t width, std::string_view text) {
  std::size_t n = text.size() < width ? text.size() : width - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

// --- state -----------------------------------------------------------------------

void reset_files() { files = FileState{}; }

bool set_bbs_dir(std::string_view directory) {
  std::size_t max = files.bbs_dir.size() - 1;
  std::size_t n = directory.size() < max ? directory.size() : max;
  std::memcpy(files.bbs_dir.data(), directory.data(), n);
  files.bbs_dir[n] = '\0';
  return n == directory.size();
}

std::string bbs_path(std::string_view rest) {
  std::string path = files.bbs_dir.data();
  path += '\\';
  path += rest;
  return path;
}

// --- reporting -----------------------------------------------------------------------

void report_error(const char* format, ...) {
  std::array<char, 1024> block{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(block.data(), block.size(), format, args);  // cuts at 1023
  va_end(args);
  std::fputs(block.data(), stdout);
  std::exit(1);
}

namespace {

const char* error_format(Direction direction) {
  return direction == Direction::read ? "Disk read error: %s" : "Disk write error: %s";
}

std::uint16_t move(Direction direction, std::uint8_t* data, std::uint16_t size,
                   std::uint16_t count, std::FILE* stream, shareio::LockBudget& budget) {
  return direction == Direction::read ? shareio::read_locked(data, size, count, stream, budget)
                                      : shareio::write_locked(data, size, count, stream, budget);
}

// The one-record files are opened and closed around each transfer and never
// created.
void one_record(const std::string& path, const char* name, std::uint8_t* image,
                Direction direction) {
  if (files.read_only && direction == Direction::write) {
    error_hook(error_format(direction), name);
    return;
  }
  shareio::LockBudget budget;
  for (int attempt = 1;; ++attempt) {
    std::FILE* stream = shareio::open_retry(path.c_str(), files.read_only ? "rb" : "r+b",
                                            shareio::share_deny_none);
    if (stream == nullptr) {
      error_hook("Unable to open: %s", name);
      return;
    }
    std::uint16_t moved = move(direction, image, 256, 1, stream, budget);
    // A counter written is on the disk before the caller goes on.
    bool synced = moved != 1 || direction == Direction::read || platform::ops.sync(stream) == 0;
    platform::ops.close(stream);
    if (!synced) {
      error_hook(error_format(direction), name);
      return;
    }
    if (moved == 1) return;
    if (budget.timed_out) {
      error_hook(locked_format, name);
      return;
    }
    if (attempt >= transfer_attempts) {
      error_hook(error_format(direction), name);
      return;
    }
  }
}

void record_io(std::FILE** handle, void (*reopen)(), const char* name, std::uint16_t n,
               std::uint8_t* image, std::uint16_t size, Direction direction) {
  std::uint32_t offset = record_offset(n, size, name, direction);
  if (n == 0 || n > 32768) return;
  Piece piece{image, size, 1};
  transfer_pieces(handle, reopen, name, offset, &piece, 1, direction);
}

}  // namespace

void read_sysdat1() {
  one_record(bbs_path("SYSDAT1.DAT"), "SYSDAT1.DAT", files.sysdat1_record.image.data(),
             Direction::read);
}
void write_sysdat1() {
  one_record(bbs_path("SYSDAT1.DAT"), "SYSDAT1.DAT", files.sysdat1_record.image.data(),
             Direction::write);
}
void read_sysdat2() {
  one_record("SYSDAT2.DAT", "SYSDAT2.DAT", files.sysdat2_record.image.data(), Direction::read);
}
void write_sysdat2() {
  one_record("SYSDAT2.DAT", "SYSDAT2.DAT", files.sysdat2_record.image.data(), Direction::write);
}
void read_node() {
  one_record("NODE.DAT", "NODE.DAT", files.node_record.image.data(), Direction::read);
}
void write_node() {
  one_record("NODE.DAT", "NODE.DAT", files.node_record.image.data(), Direction::write);
}
void read_doors_tmp(const char* directory) {
  std::string path = std::string(directory) + "\\DOORS.TMP";
  one_record(path, "DOORS.TMP", files.doors_tmp_record.image.data(), Direction::read);
}
void write_doors_tmp(const char* directory) {
  std::string path = std::string(directory) + "\\DOORS.TMP";
  one_record(path, "DOORS.TMP", files.doors_tmp_record.image.data(), Direction::write);
}

// --- kept-open files ------------------------------------------------------------

void open_kept(std::FILE** handle, const std::string& path, const char* what) {
  int error = 0;
  std::FILE* stream = shareio::open_retry(path.c_str(), files.read_only ? "rb" : "r+b",
                                          shareio::share_deny_none, &error);
  if (stream == nullptr && error == platform::error_not_found && !files.read_only)
    stream = shareio::open_retry(path.c_str(), "w+b", shareio::share_deny_none);
  if (stream == nullptr) {
    error_hook("Unable to open: %s", what);
    return;
  }
  *handle = stream;
}

void sync_file(std::FILE* stream, const char* name) {
  if (stream != nullptr && platform::ops.sync(stream) != 0)
    error_hook(error_format(Direction::write), name);
}

void transfer_pieces(std::FILE** handle, void (*reopen)(), const char* name,
                     std::uint32_t offset, const Piece* pieces, int piece_count,
                     Direction direction) {
  if (files.read_only && direction == Direction::write) {
    error_hook(error_format(direction), name);
    return;
  }
  // Reopening cures a stream gone bad, not a range another program holds:
  // the lock is waited for once, across every attempt.
  shareio::LockBudget budget;
  for (int attempt = 1; attempt <= transfer_attempts; ++attempt) {
    if (attempt > 1) {
      if (*handle != nullptr) platform::ops.close(*handle);
      *handle = nullptr;
      reopen();
    }
    if (*handle == nullptr) continue;
    if (!platform::seek(*handle, offset)) continue;
    bool moved = true;
    for (int i = 0; i < piece_count && moved; ++i) {
      const Piece& p = pieces[i];
      moved = move(direction, p.data, p.size, p.count, *handle, budget) == p.count;
    }
    if (moved) return;
    if (budget.timed_out) {
      error_hook(locked_format, name);
      return;
    }
  }
  error_hook(error_format(direction), name);
}

std::uint32_t record_offset(std::uint16_t n, std::uint32_t record_size, const char* name,
                            Direction direction) {
  // A number outside 1 to 32768 would wrap onto another record: refuse it.
  if (n == 0 || n > 32768) {
    error_hook(error_format(direction), name);
    return 0;
  }
  return (std::uint32_t{n} - 1) * record_size;
}

std::uint16_t count_records(std::FILE* stream, std::uint32_t record_size, const char* name) {
  std::int64_t length = stream == nullptr ? -1 : platform::ops.file_length(stream);
  if (length <= 0) return 0;
  std::int64_t count = length / record_size;
  if (count > 0xFFFF) {
    error_hook("Too many records: %s", name);
    return 0xFFFF;
  }
  return static_cast<std::uint16_t>(count);
}

void open_mconf() { open_kept(&files.mconf_file, bbs_path("MWORK\\MCONF.DAT"), "MCONF.DAT"); }
void read_mconf(std::uint16_t n) {
  record_io(&files.mconf_file, open_mconf, "MCONF.DAT", n, files.mconf_record.image.data(),
            MconfRecord::size, Direction::read);
}
void write_mconf(std::uint16_t n) {
  record_io(&files.mconf_file, open_mconf, "MCONF.DAT", n, files.mconf_record.image.data(),
            MconfRecord::size, Direction::write);
}
std::uint16_t count_mconf() {
  return count_records(files.mconf_file, MconfRecord::size, "MCONF.DAT");
}

void open_farea() { open_kept(&files.farea_file, bbs_path("MWORK\\FAREA.DAT"), "FAREA.DAT"); }
void read_farea(std::uint16_t n) {
  record_io(&files.farea_file, open_farea, "FAREA.DAT", n, files.farea_record.image.data(),
            FareaRecord::size, Direction::read);
}
void write_farea(std::uint16_t n) {
  record_io(&files.farea_file, open_farea, "FAREA.DAT", n, files.farea_record.image.data(),
            FareaRecord::size, Direction::write);
}
std::uint16_t count_farea() {
  return count_records(files.farea_file, FareaRecord::size, "FAREA.DAT");
}

void open_users() { open_kept(&files.users_file, bbs_path("MWORK\\USERS.DAT"), "USERS.DAT"); }
void read_user(std::uint16_t n) {
  record_io(&files.users_file, open_users, "USERS.DAT", n, files.user_record.image.data(),
            UserRecord::size, Direction::read);
}
void write_user(std::uint16_t n) {
  record_io(&files.users_file, open_users, "USERS.DAT", n, files.user_record.image.data(),
            UserRecord::size, Direction::write);
}
std::uint16_t count_users() {
  return count_records(files.users_file, UserRecord::size, "USERS.DAT");
}

}  // namespace bbsdata
