// Files of fixed-size records shared with other nodes: a kept-open file with
// locked, retried transfers (KeptFile), a file of records of one type over it
// (RecordFile), and the files of one record opened and closed around each
// transfer. Knows no file of the BBS by name; bbsdata/files.h says which
// file is which.
//
// Every file is opened deny-none with retries. Every record moves under a
// lock on exactly its bytes; a counter is read, changed and written under
// one such lock held across the three, so that no other node's update of
// the record falls between them; an append takes the end of the file under
// the lock on the bytes it writes there. A transfer that fails is retried
// after the file is closed and opened again, and a lock another program
// keeps is waited for once, about a minute in all. What cannot be had is
// raised as an Error with the file's fixed text; nothing here prints or ends
// the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace bbsdata {

// How a file is opened. Read-only opens "rb", creates nothing and refuses
// every write as a write error.
enum class Access { update, read_only };

// What a kept-open file that does not exist becomes: made empty ("w+b"),
// raised as "Unable to open: <name>" with the reason, or left unmade and
// read as an empty file (a transfer of it is raised as that text).
enum class Missing { create, fail, empty };

// A record transfer tried this often in all before it is reported.
constexpr int transfer_attempts = 11;

enum class Direction { read, write };

// Raises what a transfer that did not come through is reported as: the file
// named as locked by another program when the lock never came, else a disk
// read or write error. With the file's path, the detail names it (and the
// reason of a disk error).
[[noreturn]] void fail_transfer(const shareio::LockBudget& budget, Direction direction,
                                const std::string& name, const std::string& path = {});

// Byte offset of record n (1 to 32768) of `record_size`-byte records; a
// number outside that range, or an offset past 32 bits, would wrap onto
// another record and is raised as a read or write error of `name`.
std::uint32_t record_offset(std::uint16_t n, std::uint32_t record_size, const std::string& name,
                            Direction direction);

// One piece of a record: `count` items of `size` bytes.
struct Piece {
  std::uint8_t* data;
  std::uint16_t size;
  std::uint16_t count;
};

// A file of the BBS kept open between transfers.
class KeptFile {
 public:
  // Opens `path` "r+b" deny-none, or when it does not exist does what
  // `missing` says (creates it by default, giving it the group and
  // permission bits of MCONF.DAT beside it, and its owner when kolva runs as
  // root); read-only, "rb" and never created. Raises "Unable to open:
  // <name>" when that fails, and "Unable to give <name> the ownership of
  // MCONF.DAT" when a new file cannot take it (it is removed again then).
  KeptFile(std::string path, std::string name, Access access, Missing missing = Missing::create);

  // Moves the pieces back to back at byte `offset`, each piece under its own
  // lock. Every attempt after the first closes the file and opens it again.
  // After `transfer_attempts` failures raises "Disk read error: <name>" or
  // "Disk write error: <name>"; a lock that did not come within the one wait
  // of all attempts together, "Record locked by another program: <name>".
  void transfer(std::uint32_t offset, const Piece* pieces, int piece_count, Direction direction);

  // Reads the pieces at `offset`, lets `change` alter them and writes them
  // back, all under one lock on exactly their bytes, taken before the read
  // and released once the write is flushed. A retry reopens the file and
  // reads the bytes again under the new lock before `change` runs again, so
  // `change` must work from the bytes it is given alone. Fails as transfer.
  void update(std::uint32_t offset, const Piece* pieces, int piece_count,
              const std::function<void()>& change);

  // Writes the pieces back to back at the end of the file, the end rounded
  // down to whole `align`-byte records, under one lock on the bytes they
  // take there. The end is taken again once the lock is granted, and the
  // lock moved when another writer made the file longer meanwhile, so two
  // writers appending alike never write at one offset. `check` is given
  // that offset before anything is written, under the lock, and may raise.
  // Returns the offset; fails as transfer.
  std::uint32_t append(std::uint32_t align, const Piece* pieces, int piece_count,
                       const std::function<void(std::uint32_t)>& check);

  // Records of `record_size` bytes in the file; a count beyond 16 bits is
  // raised as "Too many records: <name>".
  std::uint16_t count_records(std::uint32_t record_size);
  // The file's length, -1 when it cannot be taken.
  std::int64_t length();
  // Forces what was written onto the disk; "Disk write error: <name>".
  void sync();
  // Closes the file before the object goes; nothing more may be asked of it.
  void close() { file_.close(); }

  const std::string& name() const { return name_; }
  // The DOS path it was opened by.
  const std::string& path() const { return path_; }
  Access access() const { return access_; }
  // The open file, for a lock beside the records or a transfer of the caller's.
  platform::File& file() { return file_; }

 private:
  void open();
  void create();

  std::string path_;
  std::string name_;
  Access access_;
  Missing missing_;
  platform::File file_;
};

// A kept-open file of fixed-size records, record n (from 1) at
// (n - 1) x Record::size. Record is a type with a `size` and an `image`
// of that many bytes (bbsdata/records.h).
template <typename Record>
class RecordFile {
 public:
  RecordFile(std::string path, std::string name, Access access, Missing missing = Missing::create)
      : file_(std::move(path), std::move(name), access, missing) {}

  // Record n (KeptFile::transfer).
  Record read(std::uint16_t n) {
    Record r;
    Piece piece{r.image.data(), Record::size, 1};
    file_.transfer(record_offset(n, Record::size, file_.name(), Direction::read), &piece, 1,
                   Direction::read);
    return r;
  }
  void write(std::uint16_t n, Record r) {
    Piece piece{r.image.data(), Record::size, 1};
    file_.transfer(record_offset(n, Record::size, file_.name(), Direction::write), &piece, 1,
                   Direction::write);
  }
  // Record n read, changed and written under one lock (KeptFile::update);
  // gives the record as written.
  Record update(std::uint16_t n, const std::function<void(Record&)>& change) {
    Record r;
    Piece piece{r.image.data(), Record::size, 1};
    file_.update(record_offset(n, Record::size, file_.name(), Direction::write), &piece, 1,
                 [&] { change(r); });
    return r;
  }
  // The record written as record count + 1 at the end (KeptFile::append);
  // `check` is given that number first. Gives the number.
  std::uint32_t append(const Record& record, const std::function<void(std::uint32_t)>& check) {
    Record r = record;
    Piece piece{r.image.data(), Record::size, 1};
    std::uint32_t offset = file_.append(Record::size, &piece, 1, [&](std::uint32_t at) {
      check(at / Record::size + 1);
    });
    return offset / Record::size + 1;
  }
  // Whole records only: a partial one at the end is not counted
  // (KeptFile::count_records).
  std::uint16_t count() { return file_.count_records(Record::size); }

  std::int64_t length() { return file_.length(); }
  void sync() { file_.sync(); }
  void close() { file_.close(); }
  platform::File& file() { return file_.file(); }

 private:
  KeptFile file_;
};

// --- files of one record ---------------------------------------------------------
//
// A file holding one record at its start, opened deny-none and closed again
// around each transfer, and never created: a file that cannot be opened is
// raised as "Unable to open: <name>". A write replaces the record's bytes
// and is on the disk before it returns; read-only, it is raised as a write
// error. Transfers are retried and fail as a kept file's do.

// Moves `size` bytes at the start of the file at `path`.
void transfer_one_record(const std::string& path, const char* name, std::uint8_t* image,
                         std::uint16_t size, Direction direction, Access access);
// Reads `size` bytes at the start of the file, lets `change` alter them and
// writes them back, under one lock held across the three (as
// KeptFile::update); each retry opens the file again and reads it afresh.
void update_one_record(const std::string& path, const char* name, std::uint8_t* image,
                       std::uint16_t size, const std::function<void()>& change, Access access);

template <typename Record>
Record read_one_record(const std::string& path, const char* name, Access access) {
  Record r;
  transfer_one_record(path, name, r.image.data(), Record::size, Direction::read, access);
  return r;
}

template <typename Record>
void write_one_record(const std::string& path, const char* name, Record r, Access access) {
  transfer_one_record(path, name, r.image.data(), Record::size, Direction::write, access);
}

// Gives the record as written.
template <typename Record>
Record update_one_record(const std::string& path, const char* name,
                         const std::function<void(Record&)>& change, Access access) {
  Record r;
  update_one_record(path, name, r.image.data(), Record::size, [&] { change(r); }, access);
  return r;
}

}  // namespace bbsdata
