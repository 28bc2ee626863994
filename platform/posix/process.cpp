// The process's own surroundings on POSIX: its environment, its current
// directory and the user it runs as.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {

// The 1 replaces a value already set; setenv copies both strings, so `value` need not outlive the
// call.
bool set_environment(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

// Empty means success; otherwise the text for errno.
std::string change_directory(const std::string& host_dir) {
  if (::chdir(host_dir.c_str()) == 0) return {};
  return host::error_text(errno, false);
}

namespace {

std::string group_name(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group entry;
  struct group* found = nullptr;
  std::string id = "gid " + std::to_string(gid);
  // An unknown gid gives 0 with `found` null, while an entry too big for the buffer gives an
  // error; both fall back to the bare number, as "gid 50" instead of "staff (gid 50)".
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return id;
  return std::string(found->gr_name) + " (" + id + ")";
}

std::string owner_name(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string id = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return id;
  return std::string(found->pw_name) + " (" + id + ")";
}

// Whether a process of this user may give a file of its own the group.
bool may_give_group(gid_t gid) {
  // The effective group is tested apart because getgroups need not list it.
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // The first call only counts. Should this one fail, count is -1, the loop is skipped and the
  // answer is false.
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

}  // namespace

// Describes in words what host::take_after would apply, so the two must choose owner, group and
// bits alike. `*can_give` turns false when `like` cannot be examined or, for group and mode, when
// its group may not be given.
std::string likeness_of(const char* like, Likeness likeness, bool* can_give) {
  *can_give = true;
  struct stat model;
  if (::stat(like, &model) != 0) {
    *can_give = false;
    return "not known (" + host::error_text(errno, false) + ")";
  }
  bool root = ::geteuid() == 0;
  std::string owner = owner_name(root ? model.st_uid : ::geteuid());
  if (likeness == Likeness::owner_as_root) {
    if (!root) return "owner and group of kolva's user";
    return "owner " + owner + ", group " + group_name(model.st_gid);
  }
  mode_t bits = model.st_mode & 0777;
  // A directory's search bits must not make a file executable: 0755 becomes 0644.
  if (S_ISDIR(model.st_mode)) bits &= 0666;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(bits));
  *can_give = may_give_group(model.st_gid);
  return "owner " + owner + ", group " + group_name(model.st_gid) + ", mode " + mode;
}

std::string user_name() { return owner_name(::geteuid()); }

}  // namespace platform
