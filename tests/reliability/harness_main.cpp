// kolva_harness: the kolva program with faults put into its platform table
// from the command line. Test-only; the product carries no fault hook.
//
//   --crash-at K            the K-th call that changes a file (open, write,
//                           close, remove, rename, sync, setting a time) ends
//                           the process with status 86 before it is done
//   --count                 prints the number of such calls to stderr at exit
//   --fail-at K             the K-th call of any kind through the table fails
//                           once, as an I/O error would
//   --trace                 prints every call of any kind to stderr as it is
//                           made: its number, its kind and the file's name
//   --check                 runs kolva --check instead of the import
//   --no-pause              pauses return at once (60 x 1000 ms cost nothing)
//   --batch N               at most N messages a batch
//   --no-journal            the posting keeps no journal
//   --deny-open TEXT        opens whose name contains TEXT (any case) fail
//                           with access denied
//   --read-only TEXT        only opens for writing of such names fail so
//   --deny-remove TEXT      deleting such names fails
//   --deny-list DIR         listing the directory named exactly DIR (as the
//                           run names it, "." for the current one) fails
//   --on-open TEXT PATH     the first open of such a name first writes a
//                           small message file at PATH (a door finishing a
//                           file while the collection runs)
//   --append-on KIND TEXT PATH
//                           just before the first open or remove (KIND) of
//                           such a name, a line is added to the file at PATH
//                           (a door still writing at that very moment)
//   --swap-on-open TEXT DIR the first open of such a name first moves the
//                           current directory away (to its name + ".moved")
//                           and puts a symbolic link to DIR in its place
//   --link-on-open TEXT PATH TARGET
//                           the first open of such a name first puts a
//                           symbolic link to TARGET in the place of PATH,
//                           by a rename over it (POSIX only)
//   --disk-full-after N     after N bytes written to files under MWORK, every
//                           write is short, as on a full disk
//   --free-space N          the free space of every file system is N bytes
//   --fixed-time Y-M-D-h-m  the clock stands at that minute
//   --split-locks MS        the old way with counters, put back: a lock held
//                           over a read is let go once the read is done, MS
//                           milliseconds pass, and the range is locked again
//                           before the next write to that file, so no lock
//                           spans a read, a change and a write
//
// Every option may be given more than once where it takes a name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "run/cli.h"
#include "run/importer.h"
#include "run/reporter.h"
#include "run/setup.h"
#include "run/tribbs_poster.h"

namespace {

constexpr int crash_status = 86;

struct Faults {
  long crash_at = 0;  // 0: never
  long fail_at = 0;   // 0: never
  bool count = false;
  bool trace = false;
  bool no_pause = false;
  bool check = false;  // kolva --check in place of the import
  std::size_t batch = run::journal_capacity;
  bool journal = true;  // off: what a crash does without one
  std::vector<std::string> denied;
  std::vector<std::string> read_only;
  std::vector<std::string> undeletable;
  std::vector<std::string> unlistable;
  std::string on_open;
  std::string appears;
  struct Append {
    std::string kind, name, path;
  };
  std::vector<Append> appends;
  std::string swap_on;
  std::string swap_to;
  std::string link_on_open;
  std::string link_path;
  std::string link_target;
  long long disk_left = -1;  // bytes MWORK may still take; -1: no limit
  long long free_space = -1;  // -1: the real free space
  bool fixed_time = false;
  platform::LocalTime now{};
  long split_ms = -1;  // -1: locks as the product takes them
};

// A range locked through the table and not yet released; `let_go` once the
// split has released it behind the product's back.
struct Held {
  platform::Handle* file;
  std::uint32_t offset;
  std::uint32_t length;
  bool let_go;
};
std::vector<Held> held;

Faults faults;
platform::Ops real;
long changes = 0;  // calls that change a file
long calls = 0;    // calls of any kind

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return s;
}

bool names_any(const std::vector<std::string>& list, const std::string& name) {
  std::string n = upper(name);
  for (const std::string& s : list)
    if (n.find(upper(s)) != std::string::npos) return true;
  return false;
}

bool is_mwork(const std::string& name) {
  std::string n = upper(name);
  return n.find("\\MWORK\\") != std::string::npos || n.rfind("MWORK\\", 0) == 0;
}

std::string name_of(const platform::File& file) { return file ? file.name() : std::string("?"); }

// Counted before the call is made: a crash leaves it undone. True when this
// call is to fail.
bool call(const char* kind, const std::string& name, bool changes_a_file) {
  ++calls;
  if (faults.trace) std::fprintf(stderr, "%ld %s %s\n", calls, kind, name.c_str());
  if (changes_a_file && ++changes == faults.crash_at) std::_Exit(crash_status);
  return calls == faults.fail_at;
}

// A door's writer, or a user swapping a directory, at the exact moment.
void before(const char* kind, const std::string& name) {
  for (Faults::Append& a : faults.appends) {
    if (a.kind != kind || a.name.empty() || !names_any({a.name}, name)) continue;
    a.name.clear();
    if (std::FILE* f = std::fopen(a.path.c_str(), "ab")) {
      std::fputs("one more line, written as kolva collected\r\n", f);
      std::fclose(f);
    }
  }
  if (std::strcmp(kind, "open") == 0 && !faults.swap_on.empty() &&
      names_any({faults.swap_on}, name)) {
    faults.swap_on.clear();
#ifndef _WIN32
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr) {
      std::string moved = std::string(here) + ".moved";
      if (::rename(here, moved.c_str()) != 0 || ::symlink(faults.swap_to.c_str(), here) != 0)
        std::fputs("kolva_harness: the swap failed\n", stderr);
    }
#endif
  }
}

platform::File open_op(const char* name, const char* mode, int share, int* error) {
  before("open", name);
  bool writes = std::strpbrk(mode, "wa+") != nullptr;
  bool fail = call("open", name, true);
  if (fail || names_any(faults.denied, name) || (writes && names_any(faults.read_only, name))) {
    if (error != nullptr) *error = platform::error_access_denied;
    return {};
  }
  if (!faults.on_open.empty() && names_any({faults.on_open}, name)) {
    faults.on_open.clear();
    if (std::FILE* f = std::fopen(faults.appears.c_str(), "wb")) {
      std::fputs("LATE comer\r\nThis one came while the collection ran.\r\n", f);
      std::fclose(f);
    }
  }
  if (!faults.link_on_open.empty() && names_any({faults.link_on_open}, name)) {
    faults.link_on_open.clear();
#ifndef _WIN32
    std::string staged = faults.link_path + ".link";
    if (::symlink(faults.link_target.c_str(), staged.c_str()) != 0 ||
        ::rename(staged.c_str(), faults.link_path.c_str()) != 0)
      std::_Exit(crash_status + 1);
#endif
  }
  return real.open(name, mode, share, error);
}

int split_close(platform::File& stream) {
  std::erase_if(held, [&](const Held& h) { return h.file == stream.handle(); });
  return real.close(stream);
}

// The file is closed even when the call is to fail, as a failed close does.
int close_op(platform::File& stream) {
  bool fail = call("close", name_of(stream), true);
  int r = split_close(stream);
  return fail ? -1 : r;
}

std::size_t read_op(void* buffer, std::size_t size, std::size_t count, platform::File& stream) {
  if (call("read", name_of(stream), false)) return 0;
  std::size_t n = real.read(buffer, size, count, stream);
  if (faults.split_ms >= 0) {
    bool split = false;
    for (Held& h : held)
      if (h.file == stream.handle() && !h.let_go) {
        real.release_range(stream, h.offset, h.length);
        h.let_go = split = true;
      }
    if (split) real.pause_ms(static_cast<unsigned>(faults.split_ms));
  }
  return n;
}

// Before a write, the ranges the split let go are locked again, waiting as
// long as another program holds them.
void lock_again(platform::File& stream) {
  for (Held& h : held)
    if (h.file == stream.handle() && h.let_go) {
      while (!real.lock_range(stream, h.offset, h.length)) real.pause_ms(1);
      h.let_go = false;
    }
}

bool lock_op(platform::File& stream, std::uint32_t offset, std::uint32_t length) {
  bool ok = real.lock_range(stream, offset, length);
  if (ok && faults.split_ms >= 0) held.push_back({stream.handle(), offset, length, false});
  return ok;
}

bool release_op(platform::File& stream, std::uint32_t offset, std::uint32_t length) {
  for (auto h = held.begin(); h != held.end(); ++h)
    if (h->file == stream.handle() && h->offset == offset && h->length == length) {
      bool let_go = h->let_go;
      held.erase(h);
      if (let_go) return true;
      break;
    }
  return real.release_range(stream, offset, length);
}

int read_byte_op(platform::File& stream) {
  if (call("read-byte", name_of(stream), false)) return platform::read_error;
  return real.read_byte(stream);
}

std::size_t write_op(const void* buffer, std::size_t size, std::size_t count,
                     platform::File& stream) {
  std::string name = name_of(stream);
  if (call("write", name, true)) return 0;
  if (faults.split_ms >= 0) lock_again(stream);
  if (faults.disk_left < 0 || !is_mwork(name) || size == 0)
    return real.write(buffer, size, count, stream);
  // What still fits goes out; the rest is refused, as a full disk does.
  unsigned long long want = static_cast<unsigned long long>(size) * count;
  unsigned long long fits = want < static_cast<unsigned long long>(faults.disk_left)
                                ? want
                                : static_cast<unsigned long long>(faults.disk_left);
  faults.disk_left -= static_cast<long long>(fits);
  if (fits == 0) return 0;
  std::size_t put = real.write(buffer, 1, static_cast<std::size_t>(fits), stream);
  return put / size;
}

bool seek_op(platform::File& stream, std::int64_t offset, platform::Origin origin) {
  if (call("seek", name_of(stream), false)) return false;
  return real.seek(stream, offset, origin);
}

std::int64_t tell_op(platform::File& stream) {
  if (call("tell", name_of(stream), false)) return -1;
  return real.tell(stream);
}

std::int64_t length_op(platform::File& stream) {
  if (call("length", name_of(stream), false)) return -1;
  return real.file_length(stream);
}

int flush_op(platform::File& stream) {
  if (call("flush", name_of(stream), false)) return -1;
  return real.flush(stream);
}

// A crash here is the process's end, which leaves what it wrote to the
// kernel: the calls count as crash points, but what they force onto the
// disk would only make the sweeps wait on it, thousands of times.
int sync_op(platform::File& stream) {
  if (call("sync", name_of(stream), true)) return -1;
  return real.flush(stream);
}

int remove_op(const char* name) {
  before("remove", name);
  if (call("remove", name, true) || names_any(faults.undeletable, name)) return -1;
  return real.remove(name);
}

// One file after another, each a call of its own: the kills and faults of
// the sweeps fall between the deletions in the same order on every run.
void remove_many_op(const std::vector<std::string>& host_paths, std::vector<int>* results) {
  results->assign(host_paths.size(), -1);
  for (std::size_t i = 0; i < host_paths.size(); ++i) {
    const std::string& path = host_paths[i];
    before("remove", path.c_str());
    if (call("remove", path, true) || names_any(faults.undeletable, path)) continue;
    std::vector<int> one;
    real.remove_many({path}, &one);
    (*results)[i] = one.empty() ? -1 : one.front();
  }
}

bool set_time_op(platform::File& stream, const platform::FileTime& time) {
  if (call("set-time", name_of(stream), true)) return false;
  return real.set_file_time(stream, time);
}

bool get_time_op(platform::File& stream, platform::FileTime* time) {
  if (call("get-time", name_of(stream), false)) return false;
  return real.get_file_time(stream, time);
}

int status_op(const char* host, bool follow, platform::FileStatus* status) {
  if (call("status", host, false)) return platform::error_access_denied;
  return real.status(host, follow, status);
}

int file_status_op(platform::File& stream, platform::FileStatus* status) {
  if (call("stream-status", name_of(stream), false)) return platform::error_access_denied;
  return real.file_status(stream, status);
}

bool list_op(const char* host_dir, std::vector<std::string>* entries) {
  bool denied = false;
  for (const std::string& d : faults.unlistable) denied = denied || d == host_dir;
  if (call("list", host_dir, false) || denied) return false;
  return real.list_directory(host_dir, entries);
}

int rename_op(const char* from, const char* to) {
  if (call("rename", std::string(from) + " " + to, true)) return -1;
  return real.rename(from, to);
}

int sync_directory_op(const char* host_dir) {
  if (call("sync-directory", host_dir, true)) return -1;
  return 0;  // as sync_op
}

std::int64_t free_space_op(const char* host_dir) {
  if (call("free-space", host_dir, false)) return -1;
  return faults.free_space >= 0 ? faults.free_space : real.free_space(host_dir);
}

void no_pause(unsigned) {}

platform::LocalTime fixed_time() { return faults.now; }

void print_count() { std::fprintf(stderr, "%ld\n", changes); }

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--count") {
      faults.count = true;
    } else if (a == "--trace") {
      faults.trace = true;
    } else if (a == "--check") {
      faults.check = true;
    } else if (a == "--batch" && has_value) {
      faults.batch = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--no-journal") {
      faults.journal = false;
    } else if (a == "--no-pause") {
      faults.no_pause = true;
    } else if (a == "--crash-at" && has_value) {
      faults.crash_at = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--fail-at" && has_value) {
      faults.fail_at = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--deny-open" && has_value) {
      faults.denied.push_back(argv[++i]);
    } else if (a == "--read-only" && has_value) {
      faults.read_only.push_back(argv[++i]);
    } else if (a == "--deny-remove" && has_value) {
      faults.undeletable.push_back(argv[++i]);
    } else if (a == "--deny-list" && has_value) {
      faults.unlistable.push_back(argv[++i]);
    } else if (a == "--on-open" && i + 2 < argc) {
      faults.on_open = argv[++i];
      faults.appears = argv[++i];
    } else if (a == "--append-on" && i + 3 < argc) {
      Faults::Append append;
      append.kind = argv[++i];
      append.name = argv[++i];
      append.path = argv[++i];
      faults.appends.push_back(append);
    } else if (a == "--swap-on-open" && i + 2 < argc) {
      faults.swap_on = argv[++i];
      faults.swap_to = argv[++i];
    } else if (a == "--link-on-open" && i + 3 < argc) {
      faults.link_on_open = argv[++i];
      faults.link_path = argv[++i];
      faults.link_target = argv[++i];
    } else if (a == "--disk-full-after" && has_value) {
      faults.disk_left = std::strtoll(argv[++i], nullptr, 10);
    } else if (a == "--free-space" && has_value) {
      faults.free_space = std::strtoll(argv[++i], nullptr, 10);
    } else if (a == "--split-locks" && has_value) {
      faults.split_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--fixed-time" && has_value) {
      platform::LocalTime& t = faults.now;
      if (std::sscanf(argv[++i], "%d-%d-%d-%d-%d", &t.year, &t.month, &t.day, &t.hour,
                      &t.minute) != 5)
        return false;
      faults.fixed_time = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fputs("kolva_harness: unknown or incomplete option\n", stderr);
    return 2;
  }
  real = platform::ops;
  platform::ops.open = open_op;
  platform::ops.close = close_op;
  platform::ops.read = read_op;
  platform::ops.read_byte = read_byte_op;
  platform::ops.write = write_op;
  platform::ops.seek = seek_op;
  platform::ops.tell = tell_op;
  platform::ops.file_length = length_op;
  platform::ops.flush = flush_op;
  platform::ops.sync = sync_op;
  platform::ops.remove = remove_op;
  platform::ops.remove_many = remove_many_op;
  platform::ops.get_file_time = get_time_op;
  platform::ops.set_file_time = set_time_op;
  platform::ops.status = status_op;
  platform::ops.file_status = file_status_op;
  platform::ops.list_directory = list_op;
  platform::ops.rename = rename_op;
  platform::ops.sync_directory = sync_directory_op;
  platform::ops.free_space = free_space_op;
  if (faults.split_ms >= 0) {
    platform::ops.lock_range = lock_op;
    platform::ops.release_range = release_op;
  }
  if (faults.no_pause) platform::ops.pause_ms = no_pause;
  if (faults.fixed_time) platform::ops.local_time = fixed_time;
  run::TribbsPoster poster(run::obtain_block, faults.journal);
  run::ScreenReporter screen(stdout);
  run::ImportOptions options;
  options.batch_limit = faults.batch;
  run::Importer importer(poster, screen, options);
  int status = faults.check ? run::run_check(true, stdout) : run::run_import(importer, stdout);
  std::fflush(stdout);
  // Every file of the run is closed by now, through the table.
  if (faults.count) print_count();
  return status;
}
