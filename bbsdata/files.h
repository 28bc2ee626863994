// The TriBBS data files and record access: a BBS base (its directory, read
// for update or only looked at), where each file lives, its opener, its
// record transfers and its count. Each kept-open file is an object owning its
// handle; reads return records, writes take them.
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
#include <string_view>

#include "bbsdata/error.h"
#include "bbsdata/records.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace bbsdata {

// How a base and its files are opened. A read-only base opens every file
// "rb", creates nothing and refuses every write as a write error.
enum class Access { update, read_only };

// What a kept-open file that does not exist becomes: made empty ("w+b"),
// raised as "Unable to open: <name>" with the reason, or left unmade and
// read as an empty file (a transfer of it is raised as that text).
enum class Missing { create, fail, empty };

// Which missing files an update of a base makes: all of them, or only the
// conferences' PTR, IDX and TXT files, which a posting writes; the others
// it reads (MCONF.DAT is then raised when missing, the others read as empty).
enum class Creation { all, conference_files };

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
// (n - 1) x Record::size.
template <typename Record>
class RecordFile {
 public:
  RecordFile(std::string path, std::string name, Access access, Missing missing = Missing::create)
      : file_(std::move(path), std::move(name), access, missing) {}
  std::int64_t length() { return file_.length(); }
  void sync() { file_.sync(); }
  void close() { file_.close(); }
  platform::File& file() { return file_.file(); }

 protected:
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
  std::uint16_t count() { return file_.count_records(Record::size); }

  KeptFile file_;
};

// MWORK\MCONF.DAT: record n is message conference n.
class MconfFile : public RecordFile<MconfRecord> {
 public:
  using RecordFile::RecordFile;
  MconfRecord read_mconf(std::uint16_t n) { return read(n); }
  void write_mconf(std::uint16_t n, const MconfRecord& r) { write(n, r); }
  MconfRecord update_mconf(std::uint16_t n, const std::function<void(MconfRecord&)>& change) {
    return update(n, change);
  }
  std::uint16_t count_mconf() { return count(); }
};

// MWORK\FAREA.DAT: record n is file area n. The importer only counts it.
class FareaFile : public RecordFile<FareaRecord> {
 public:
  using RecordFile::RecordFile;
  FareaRecord read_farea(std::uint16_t n) { return read(n); }
  void write_farea(std::uint16_t n, const FareaRecord& r) { write(n, r); }
  std::uint16_t count_farea() { return count(); }
};

// MWORK\USERS.DAT: record n is user n.
class UsersFile : public RecordFile<UserRecord> {
 public:
  using RecordFile::RecordFile;
  UserRecord read_user(std::uint16_t n) { return read(n); }
  void write_user(std::uint16_t n, const UserRecord& r) { write(n, r); }
  UserRecord update_user(std::uint16_t n, const std::function<void(UserRecord&)>& change) {
    return update(n, change);
  }
  std::uint16_t count_users() { return count(); }
};

class PtrFile;
class IdxFile;
class TxtFile;
class UserTables;

// --- the one-record files ------------------------------------------------------
//
// Each is opened and closed around its transfer and never created: a file
// that cannot be opened is raised as "Unable to open: <its name>". A write
// replaces the first 256 bytes and is on the disk before it returns.
// SYSDAT2.DAT and NODE.DAT lie in the current directory, DOORS.TMP in one the
// caller names; the importer reads SYSDAT2.DAT only.

SysDat2Record read_sysdat2(Access access = Access::update);
void write_sysdat2(const SysDat2Record& record);
NodeRecord read_node(Access access = Access::update);
void write_node(const NodeRecord& record);
DoorsTmpRecord read_doors_tmp(const char* directory, Access access = Access::update);
void write_doors_tmp(const char* directory, const DoorsTmpRecord& record);

// --- a BBS -----------------------------------------------------------------------

// One TriBBS system by its main directory, from which every path but those
// of the one-record files above is built ("<directory>\MWORK\MCONF.DAT").
// Holds nothing open itself: each opener gives an object that owns its file.
class Base {
 public:
  // The longest main directory TriBBS keeps; callers refuse a longer one,
  // which a cut would turn into another directory.
  static constexpr std::size_t directory_limit = 80;

  explicit Base(std::string directory, Access access = Access::update,
                Creation creation = Creation::all)
      : directory_(std::move(directory)), access_(access), creation_(creation) {}

  const std::string& directory() const { return directory_; }
  Access access() const { return access_; }
  // What a missing file that is not a conference's becomes: created, or
  // `otherwise` where the base makes only the conference files.
  Missing missing(Missing otherwise) const {
    return creation_ == Creation::all ? Missing::create : otherwise;
  }
  // "<directory>\<rest>"
  std::string path(std::string_view rest) const;
  // "<directory>\MWORK\M%04d.<extension>"
  std::string conference_path(std::uint16_t conference, const char* extension) const;

  SysDat1Record read_sysdat1() const;
  void write_sysdat1(const SysDat1Record& record) const;
  // Read, changed and written under one lock, as KeptFile::update; gives
  // the record as written.
  SysDat1Record update_sysdat1(const std::function<void(SysDat1Record&)>& change) const;

  MconfFile open_mconf() const;
  FareaFile open_farea() const;
  UsersFile open_users() const;
  // The three files of a conference (bbsdata/conference.h).
  PtrFile open_ptr(std::uint16_t conference) const;
  IdxFile open_idx(std::uint16_t conference) const;
  TxtFile open_txt(std::uint16_t conference) const;
  // The user directory and counters (bbsdata/users.h).
  UserTables open_user_tables() const;

 private:
  std::string directory_;
  Access access_;
  Creation creation_;
};

}  // namespace bbsdata
