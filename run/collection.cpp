// The checks around the collection: what the door held before the
// collection, the plan for it, and what became of it.
//
// The directories are looked at exactly as the command interpreter that runs
// kolva.bat will use them (platform::command_path). Nothing here prints; only
// verify_collection changes files, and only the home directory's copies.
#include "run/collection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "run/message_files.h"
#include "run/text.h"

namespace run {
namespace {

// Room beyond the door's files: kolva.bat, kolva.11b and the file system's
// own blocks. Each file is counted in whole blocks of this size.
constexpr std::int64_t room_margin = 64 * 1024;
constexpr std::int64_t room_block = 4096;

std::string safe(const std::string& text) { return console_safe(text.c_str()); }

// A door file as the sysop would name it.
std::string door_name(const RunConfig& c, const std::string& name) {
  return c.door + "\\" + name;
}

// Files of a host directory whose names `counts` takes, sorted by name,
// links and all, as their status (not following links) gives them. Not ok
// when the directory, or the status of one of them, cannot be read.
struct Listing {
  bool ok = false;
  std::vector<NotedFile> files;
};

bool is_message_name(const std::string& name) { return message_number_of(name) != 0; }
bool is_sdmsg_name(const std::string& name) { return dos_match("sdmsg.*", name); }

Listing list_files(const std::string& host_dir, bool (*counts)(const std::string&)) {
  Listing l;
  std::vector<std::string> names;
  if (!platform::ops.list_directory(host_dir.c_str(), &names)) return l;
  std::sort(names.begin(), names.end());
  l.ok = true;
  for (const std::string& name : names) {
    if (!counts(name)) continue;
    NotedFile f{name, {}};
    std::string host = host_dir == "." ? name : host_dir + "/" + name;
    int error = platform::ops.status(host.c_str(), false, &f.status);
    if (error == 0) l.files.push_back(f);
    if (error != 0 && error != platform::error_not_found) l.ok = false;
  }
  return l;
}

// The file of exactly this name; with `any_case`, else the first of the
// name in another case.
const NotedFile* named(const Listing& l, const std::string& name, bool any_case) {
  for (const NotedFile& f : l.files)
    if (f.name == name) return &f;
  if (!any_case) return nullptr;
  for (const NotedFile& f : l.files)
    if (lower_ascii(f.name) == lower_ascii(name)) return &f;
  return nullptr;
}

// Puts a home file aside where it is never posted, under the first of
// NAME.part, NAME.part2, ... that no file bears, so that nothing set aside
// earlier is replaced.
void set_aside(const std::string& name) {
  for (int k = 1; k <= 999; ++k) {
    std::string to = name + ".part" + (k == 1 ? std::string() : std::to_string(k));
    platform::FileStatus st;
    if (platform::ops.status(to.c_str(), false, &st) != platform::error_not_found) continue;
    if (platform::ops.rename_new(name.c_str(), to.c_str()) == 0) return;
  }
}

// Whether the first `length` bytes of the files `whole` and `part` (DOS
// paths) are the same; false, with a problem naming `name`, when either
// cannot be read.
bool same_start(const std::string& whole, const std::string& part, std::int64_t length,
                const std::string& name, std::optional<std::string>* problem) {
  platform::File a = platform::ops.open(whole.c_str(), "rb", 0, nullptr);
  platform::File b = platform::ops.open(part.c_str(), "rb", 0, nullptr);
  bool readable = a && b;
  bool same = readable;
  std::array<char, 16384> x;
  std::array<char, 16384> y;
  while (same && length > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length, x.size()));
    readable = platform::ops.read(x.data(), 1, n, a) == n && platform::ops.read(y.data(), 1, n, b) == n;
    same = readable && std::memcmp(x.data(), y.data(), n) == 0;
    length -= static_cast<std::int64_t>(n);
  }
  if (!readable) *problem = "Unable to open: " + upper_ascii(name);
  return same;
}

}  // namespace

std::optional<std::string> list_door_messages(const RunConfig& config, DoorMessages* door) {
  door->clear();
  Listing in_door = list_files(door_host(config), is_message_name);
  if (!in_door.ok) return "Unable to list the door directory: " + safe(config.door);
  for (const NotedFile& f : in_door.files) door->emplace_back(message_number_of(f.name), f);
  return std::nullopt;
}

bool copy_of_door_file(const RunConfig& config, int n, const DoorMessages& door,
                       std::optional<std::string>* problem) {
  auto twin = std::find_if(door.begin(), door.end(), [n](const auto& d) { return d.first == n; });
  if (twin == door.end() || twin->second.status.kind != platform::FileKind::regular) return false;
  std::string name = "sdmsg." + std::to_string(n);
  std::string home = platform::host_path(name.c_str());
  platform::FileStatus here;
  if (platform::ops.status(home.c_str(), false, &here) != 0) return false;
  const platform::FileStatus& there = twin->second.status;
  // A copy keeps the door file's time as finely as the home directory's file
  // system does: to the second, or FAT's two. A time before that is an
  // earlier file's, whatever it holds.
  constexpr std::int64_t coarsest_seconds = 2;
  if (here.size > there.size || here.written.seconds < there.written.seconds - coarsest_seconds)
    return false;
  std::string door_file = platform::dos_path_for(door_host(config) + "/" + twin->second.name);
  return same_start(door_file, home, here.size, name, problem);
}

std::optional<std::string> note_collection(const RunConfig& config, CollectionNote* note) {
  Listing door = list_files(door_host(config), is_message_name);
  if (!door.ok) return "Unable to list the door directory: " + safe(config.door);
  Listing home = list_files(".", is_sdmsg_name);
  if (!home.ok) return "Unable to list the home directory";
  note->door.clear();
  note->home = home.files;
  for (const NotedFile& f : door.files) {
    if (f.status.kind != platform::FileKind::regular)
      return "Message file is not a regular file: " + safe(door_name(config, f.name));
    // Its copy would fail, and the collection with it, every time. One gone
    // since the listing (another home's collection of this door took it) is
    // no longer here to note.
    std::string host = door_host(config) + "/" + f.name;
    if (!platform::ops.may_read(host.c_str())) {
      std::string reason = platform::last_failure_reason();
      platform::FileStatus gone;
      if (platform::ops.status(host.c_str(), false, &gone) == platform::error_not_found) continue;
      return "Door file cannot be read: " + safe(door_name(config, f.name)) + ": " + safe(reason);
    }
    note->door.push_back(f);
  }
  return std::nullopt;
}

void choose_for_collection(CollectionNote* note, const std::vector<NotedFile>* settled) {
  std::vector<NotedFile> chosen;
  for (const NotedFile& f : note->door) {
    int n = message_number_of(f.name);
    // One spelling of a number at a time: two copies of one name would be one.
    if (std::any_of(chosen.begin(), chosen.end(),
                    [n](const NotedFile& c) { return message_number_of(c.name) == n; }))
      continue;
    if (settled != nullptr &&
        std::none_of(settled->begin(), settled->end(), [&f](const NotedFile& s) {
          return s.name == f.name && platform::same_file_unchanged(s.status, f.status);
        }))
      continue;
    chosen.push_back(f);
  }
  note->door = std::move(chosen);
}

std::optional<std::string> plan_collection(const RunConfig& config, const CollectionNote& note,
                                           CollectionPlan* plan) {
  *plan = CollectionPlan{};
  if (platform::ops.status(door_host(config).c_str(), true, &plan->door) != 0)
    return "Door directory cannot be read: " + safe(config.door);
  if (platform::ops.status(".", true, &plan->home) != 0)
    return "Home directory cannot be read: " + safe(config.home);
  for (const NotedFile& f : note.door) {
    CollectionPlan::Entry e;
    e.name = f.name;
    e.noted = f.status;
    plan->files.push_back(e);
  }
  return std::nullopt;
}

std::optional<std::string> room_problem(const CollectionNote& note) {
  std::int64_t need = room_margin;
  for (const NotedFile& f : note.door) need += (f.status.size + room_block - 1) / room_block * room_block;
  std::int64_t free = platform::ops.free_space(".");
  if (free < 0) return "Unable to find the free space of the home directory";
  if (free < need)
    return "Not enough room in the home directory for the door's files: " + std::to_string(need) +
           " bytes needed, " + std::to_string(free) + " free";
  return std::nullopt;
}

std::vector<std::string> verify_collection(const RunConfig& config, const CollectionNote& note,
                                           const CollectionPlan& plan) {
  Listing door = list_files(door_host(config), is_message_name);
  if (!door.ok) return {"Unable to list the door directory: " + safe(config.door)};
  Listing home = list_files(".", is_sdmsg_name);
  if (!home.ok) return {"Unable to list the home directory"};
  // A home file the collection put there: new, or not as it was before.
  auto came_in = [&](const NotedFile& now) {
    auto b = std::find_if(note.home.begin(), note.home.end(),
                          [&](const NotedFile& f) { return f.name == now.name; });
    return b == note.home.end() || !platform::same_file_unchanged(b->status, now.status);
  };
  auto entry = [&](const std::string& name) -> const CollectionPlan::Entry* {
    for (const CollectionPlan::Entry& e : plan.files)
      if (e.name == name) return &e;
    return nullptr;
  };
  std::vector<std::string> problems;
  for (const NotedFile& f : note.door) {
    const NotedFile* d = named(door, f.name, false);
    const CollectionPlan::Entry* e = plan.ran ? entry(f.name) : nullptr;
    const NotedFile* h = e != nullptr ? (e->copied ? named(home, e->home_name, false) : nullptr)
                                      : named(home, f.name, true);
    bool returned = e != nullptr && e->returned;
    if ((d != nullptr && platform::same_file(d->status, f.status)) || returned) {
      // Still in the door: posting the copy would post the message again
      // when the door's file is collected next time, or post it cut short.
      if (h != nullptr && came_in(*h) &&
          (d == nullptr || !platform::same_file(h->status, d->status)))
        platform::ops.remove(h->name.c_str());
      // One that changed since the look waits for the next collection.
      if (!returned && platform::same_file_unchanged(d->status, f.status))
        problems.push_back("Door file not deleted: " + safe(door_name(config, f.name)));
      continue;
    }
    bool regular = h != nullptr && h->status.kind == platform::FileKind::regular;
    // The built-in interpreter noted that the copy equals what it deleted;
    // of another interpreter's copy only its size is known.
    bool whole = e != nullptr
                     ? e->deleted && regular && platform::same_file_unchanged(h->status, e->copy)
                     : regular && h->status.size == f.status.size;
    if (whole) continue;
    problems.push_back("Door file lost in the collection: " + safe(door_name(config, f.name)));
    if (regular) set_aside(h->name);
  }
  // A file that came to the door after it was noted, copied but not deleted:
  // the door still holds what its copy holds.
  for (const NotedFile& h : home.files) {
    if (!came_in(h) || message_number_of(h.name) == 0) continue;
    if (std::any_of(note.door.begin(), note.door.end(),
                    [&](const NotedFile& f) { return lower_ascii(f.name) == lower_ascii(h.name); }))
      continue;
    const NotedFile* d = named(door, h.name, true);
    if (d == nullptr || platform::same_file(d->status, h.status) || d->status.size != h.status.size)
      continue;
    std::optional<std::string> problem;
    std::string door_file = platform::dos_path_for(door_host(config) + "/" + d->name);
    if (!same_start(door_file, h.name, h.status.size, h.name, &problem)) {
      if (problem) problems.push_back(*problem);
      continue;
    }
    platform::ops.remove(h.name.c_str());
    problems.push_back("Door file not deleted: " + safe(door_name(config, d->name)));
  }
  return problems;
}

}  // namespace run
