// The TriBBS data files: a BBS base (its directory, read for update or only
// looked at), where each file lives, its opener and its record type, and
// the one-record files. The record machinery they stand on is
// bbsdata/record_file.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bbsdata/records.h"
#include "bbsdata/record_file.h"

namespace bbsdata {

// Which missing files an update of a base makes: all of them, or only the
// conferences' PTR, IDX and TXT files, which a posting writes; the others
// it reads (MCONF.DAT is then raised when missing, the others read as empty).
enum class Creation { all, conference_files };

// MWORK\MCONF.DAT: record n is message conference n.
using MconfFile = RecordFile<MconfRecord>;
// MWORK\FAREA.DAT: record n is file area n. The importer only counts it.
using FareaFile = RecordFile<FareaRecord>;
// MWORK\USERS.DAT: record n is user n.
using UsersFile = RecordFile<UserRecord>;
// A conference's header and index files (bbsdata/conference.h); its text
// file is a KeptFile.
using PtrFile = RecordFile<PtrRecord>;
using IdxFile = RecordFile<IdxRecord>;

class UserTables;

// "M%04u.<extension>": the name of a conference's PTR, IDX or TXT file in
// MWORK, as "M0001.PTR".
std::string conference_file_name(std::uint16_t conference, const char* extension);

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
  // "<directory>\MWORK\<conference_file_name>"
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
  KeptFile open_txt(std::uint16_t conference) const;
  // The user directory and counters (bbsdata/users.h).
  UserTables open_user_tables() const;

 private:
  std::string directory_;
  Access access_;
  Creation creation_;
};

}  // namespace bbsdata
