// DOS path mapping on POSIX: backslashes, drive letters and case-insensitive
// names, as a DOS emulator presents a host directory to DOS programs.
// Never creates anything; only looks at what exists.
//
// While a PathCache lives, each directory of a drive is read once and its
// names are taken from that reading. inotify tells of every name made,
// removed or renamed in a directory so read, of its own renaming or removal
// and of a change of its permissions; the reading is then dropped, with every
// reading below it, and the directory is read again when next needed. The
// watch is set before the directory is read, so nothing done after the
// reading passes unseen. Only paths on a mapped drive are cached (a path
// from the root is a host path, often through busy directories such as
// /tmp), and only on file systems whose changes all pass through this
// kernel: a network share's other clients tell inotify nothing.
#include <dirent.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {

// The names of a directory as one reading found them, under their spelling
// folded to lower case; names that differ only in case in the order read.
using Listing = std::unordered_map<std::string, std::vector<std::string>>;

struct PathCache::State {
  int notify = -1;
  std::unordered_map<std::string, Listing> listings;  // by host path
  // Directories on a file system that is not watched: looked up afresh.
  std::unordered_set<std::string> unwatched;
  // The host paths each watch stands for: one directory may be reached by
  // more than one ("X/.." beside X's parent).
  std::unordered_map<int, std::vector<std::string>> watched;
};

namespace {

// The scopes alive, innermost last: the innermost is the one used.
std::vector<PathCache::State*> scopes;
PathCache::State* active = nullptr;

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
}

std::string folded(const std::string& name) {
  std::string f = name;
  for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return f;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring ASCII case, or `name`
// itself when there is none. An exact match is preferred, so a tree holding
// both README and readme keeps them apart.
std::string match_component(const std::string& dir, const std::string& name) {
  std::string exact = join(dir, name);
  if (name == "." || name == ".." || exists(exact)) return exact;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return exact;
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return exact;
  return join(dir, found);
}

// Drops the reading of `path` and every reading below it.
void drop_from(PathCache::State& s, const std::string& path) {
  std::string below = path == "/" ? path : path + "/";
  for (auto it = s.listings.begin(); it != s.listings.end();) {
    if (it->first == path || it->first.compare(0, below.size(), below) == 0) {
      it = s.listings.erase(it);
    } else {
      ++it;
    }
  }
}

// Reads what inotify has told since the last look and drops what it makes
// stale.
void take_events(PathCache::State& s) {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    ssize_t got = ::read(s.notify, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) s.listings.clear();  // nothing told can be trusted
    if (got <= 0) return;
    for (char* p = buffer; p < buffer + got;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + e->len;
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        s.listings.clear();
        continue;
      }
      auto w = s.watched.find(e->wd);
      if (w == s.watched.end()) continue;
      bool gone = (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
      bool self = gone || ((e->mask & IN_ATTRIB) != 0 && e->len == 0);
      bool entry = (e->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
      for (const std::string& dir : w->second) {
        if (self) {
          drop_from(s, dir);
        } else if (entry) {
          s.listings.erase(dir);
          if (e->len > 0) drop_from(s, join(dir, e->name));
        }
      }
      if (gone) s.watched.erase(w);
    }
  }
}

// File systems whose every change is made through this kernel, where
// inotify sees them all.
bool local_file_system(int dir) {
  struct statfs fs;
  if (::fstatfs(dir, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x01021994UL:  // tmpfs
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0xF2F52010UL:  // f2fs
    case 0x4D44UL:      // vfat, msdos
    case 0x2011BAB0UL:  // exfat
    case 0x3153464AUL:  // jfs
    case 0x52654973UL:  // reiserfs
    case 0x2FC12FC1UL:  // zfs
    case 0xCA451A4EUL:  // bcachefs
    case 0x794C7630UL:  // overlay
      return true;
    default:
      return false;
  }
}

// The reading of `dir`, made now when there is none; nullptr when it cannot
// be made and watched.
const Listing* listing_of(PathCache::State& s, const std::string& dir) {
  auto known = s.listings.find(dir);
  if (known != s.listings.end()) return &known->second;
  if (s.unwatched.count(dir) != 0) return nullptr;
  // The watch first: whatever changes after it is told.
  int wd = ::inotify_add_watch(s.notify, dir.c_str(), watch_mask);
  if (wd < 0) return nullptr;
  std::vector<std::string>& paths = s.watched[wd];
  bool noted = false;
  for (const std::string& p : paths) noted = noted || p == dir;
  if (!noted) paths.push_back(dir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  if (!local_file_system(::dirfd(d))) {
    ::closedir(d);
    s.unwatched.insert(dir);
    return nullptr;
  }
  Listing listing;
  bool whole = true;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      whole = errno == 0;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    listing[folded(e->d_name)].emplace_back(e->d_name);
  }
  ::closedir(d);
  if (!whole) return nullptr;
  return &(s.listings[dir] = std::move(listing));
}

// Where a DOS path's components are looked up from: the drive's directory,
// the root, or "" for the current directory; `rest` is left holding the
// components, `*mapped_drive` whether the drive map gave the base.
std::string base_of(const char* dos_path, std::string& rest, bool* mapped_drive) {
  rest = dos_path;
  std::string base;  // empty: the current directory
  *mapped_drive = false;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    std::string var = "DOS_DRIVE_";
    var += static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    const char* mapped = std::getenv(var.c_str());
    *mapped_drive = mapped != nullptr && *mapped != '\0';
    base = *mapped_drive ? mapped : "/";
    rest.erase(0, 2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    base = "/";
  }
  // Strip a trailing slash of a mapped drive so components join cleanly.
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::vector<std::string> components_of(const std::string& rest) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = rest.find_first_of("\\/", i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) parts.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string finished(std::string path) {
  // Returned rather than assigned: g++ 12 warns of an overlap that cannot
  // happen (-Wrestrict) in `path = "."` once this function is inlined.
  return path.empty() ? std::string(".") : path;
}

std::string fresh_path(const std::string& base, const std::vector<std::string>& parts) {
  std::string path = base;
  // A path that exists as spelled is what the lookup of each component
  // would give: the kernel found every component as spelled on its way.
  if (parts.size() > 1) {
    for (const std::string& part : parts) path = join(path, part);
    if (exists(path)) return path;
    path = base;
  }
  for (const std::string& part : parts) path = match_component(path, part);
  return finished(path);
}

// The path through the readings of the active cache. A name that a reading
// lacks may have been made since: the cache is cleared and the whole path
// looked up afresh. `*cached` tells whether a reading gave a name.
std::string cached_path(PathCache::State& s, const std::string& base,
                        const std::vector<std::string>& parts, bool* cached) {
  take_events(s);
  std::string path = base;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    if (part == "." || part == "..") {
      path = join(path, part);
      continue;
    }
    const Listing* listing = listing_of(s, path);
    if (listing == nullptr) {
      // Not to be read or watched here: the rest as it always is.
      for (; k < parts.size(); ++k) path = match_component(path, parts[k]);
      return finished(path);
    }
    auto names = listing->find(folded(part));
    if (names == listing->end()) {
      s.listings.clear();
      *cached = false;
      return fresh_path(base, parts);
    }
    const std::string* pick = &names->second.front();
    for (const std::string& name : names->second)
      if (name == part) pick = &name;
    path = join(path, *pick);
    *cached = true;
  }
  return finished(path);
}

}  // namespace

PathCache::PathCache() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;  // no cache: every path looked up afresh
  state_ = new State;
  state_->notify = fd;
  scopes.push_back(state_);
  active = state_;
}

PathCache::~PathCache() {
  if (state_ == nullptr) return;
  std::erase(scopes, state_);
  active = scopes.empty() ? nullptr : scopes.back();
  ::close(state_->notify);
  delete state_;
}

namespace {

std::string resolve_host_path(const char* dos_path, bool* cached) {
  *cached = false;
  std::string rest;
  bool mapped_drive = false;
  std::string base = base_of(dos_path, rest, &mapped_drive);
  std::vector<std::string> parts = components_of(rest);
  // A drive mapped to a relative path moves with the current directory.
  if (active == nullptr || !mapped_drive || base[0] != '/') return fresh_path(base, parts);
  return cached_path(*active, base, parts, cached);
}

}  // namespace

int on_host_path(const char* dos_path, const std::function<int(const std::string&)>& call) {
  bool cached = false;
  int result = call(resolve_host_path(dos_path, &cached));
  if (result >= 0 || errno != ENOENT || !cached) return result;
  active->listings.clear();
  return call(resolve_host_path(dos_path, &cached));
}

std::string host_path(const char* dos_path) {
  bool cached = false;
  return resolve_host_path(dos_path, &cached);
}

std::string command_path(const char* dos_path) { return host_path(dos_path); }

// Mapping a host path again finds the same file: every component exists as
// spelled (or is created so), and a host path has no drive letter.
std::string dos_path_for(const std::string& host) { return host; }

std::string unmapped_drive(const char* dos_path) {
  if (!std::isalpha(static_cast<unsigned char>(dos_path[0])) || dos_path[1] != ':') return {};
  std::string var = "DOS_DRIVE_";
  var += static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
  const char* mapped = std::getenv(var.c_str());
  return mapped != nullptr && *mapped != '\0' ? std::string() : var;
}

}  // namespace platform
