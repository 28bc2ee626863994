// The TriBBS data files: where each lives, what it is opened as. Raises its
// fixed texts and nothing else; never prints.
#include "bbsdata/files.h"

#include <cstdio>

namespace bbsdata {
namespace {

// The separator is added unconditionally, so the directory comes without a trailing backslash; an
// empty one would name the root of the current drive.
std::string doors_tmp_path(const char* directory) { return std::string(directory) + "\\DOORS.TMP"; }

}  // namespace

std::string conference_file_name(std::uint16_t conference, const char* extension) {
  char name[32];
  // Four digits are a minimum, not a limit: 7 with PTR gives M0007.PTR, 12345 gives M12345.PTR.
  std::snprintf(name, sizeof name, "M%04u.%s", unsigned{conference}, extension);
  return name;
}

// --- one-record files ---------------------------------------------------------

SysDat2Record read_sysdat2(Access access) {
  return read_one_record<SysDat2Record>("SYSDAT2.DAT", "SYSDAT2.DAT", access);
}
void write_sysdat2(const SysDat2Record& record) {
  // Update access is fixed here because a write asked for with read-only access is refused before
  // the file is opened.
  write_one_record("SYSDAT2.DAT", "SYSDAT2.DAT", record, Access::update);
}
NodeRecord read_node(Access access) { return read_one_record<NodeRecord>("NODE.DAT", "NODE.DAT", access); }
void write_node(const NodeRecord& record) {
  write_one_record("NODE.DAT", "NODE.DAT", record, Access::update);
}
DoorsTmpRecord read_doors_tmp(const char* directory, Access access) {
  return read_one_record<DoorsTmpRecord>(doors_tmp_path(directory), "DOORS.TMP", access);
}
void write_doors_tmp(const char* directory, const DoorsTmpRecord& record) {
  write_one_record(doors_tmp_path(directory), "DOORS.TMP", record, Access::update);
}

// --- the base ---------------------------------------------------------------------

std::string Base::path(std::string_view rest) const {
  std::string p = directory_;
  p += '\\';
  p += rest;
  return p;
}

std::string Base::conference_path(std::uint16_t conference, const char* extension) const {
  return path("MWORK\\" + conference_file_name(conference, extension));
}

SysDat1Record Base::read_sysdat1() const {
  return read_one_record<SysDat1Record>(path("SYSDAT1.DAT"), "SYSDAT1.DAT", access_);
}

void Base::write_sysdat1(const SysDat1Record& record) const {
  // The base's own access goes along, so a read-only base cannot change the record.
  write_one_record(path("SYSDAT1.DAT"), "SYSDAT1.DAT", record, access_);
}

SysDat1Record Base::update_sysdat1(const std::function<void(SysDat1Record&)>& change) const {
  // The change may run again after a failed attempt, on a record read afresh, so it must work only
  // from the record it is given: a counter of 41 raised to 42 is reread as 41 if that write never
  // landed.
  return update_one_record<SysDat1Record>(path("SYSDAT1.DAT"), "SYSDAT1.DAT", change, access_);
}

MconfFile Base::open_mconf() const {
  return MconfFile(path("MWORK\\MCONF.DAT"), "MCONF.DAT", access_, missing(Missing::fail));
}
FareaFile Base::open_farea() const {
  // The empty reading applies only to a base that makes just the conference files. A read-only
  // base with Creation::all passes Missing::create, which read-only access never carries out, so a
  // missing file is raised there.
  return FareaFile(path("MWORK\\FAREA.DAT"), "FAREA.DAT", access_, missing(Missing::empty));
}
UsersFile Base::open_users() const {
  return UsersFile(path("MWORK\\USERS.DAT"), "USERS.DAT", access_, missing(Missing::empty));
}

}  // namespace bbsdata
