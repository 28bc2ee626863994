// kolva_harness: the kolva program with faults put into its platform table
// from the command line. Test-only; the product carries no fault hook.
//
//   --crash-at K            the K-th write, close or remove through the table
//                           ends the process with status 86 before it is done
//   --count                 prints the number of such calls to stderr at exit
//   --no-pause              pauses return at once (60 x 1000 ms cost nothing)
//   --deny-open TEXT        opens whose name contains TEXT (any case) fail
//                           with access denied
//   --read-only TEXT        only opens for writing of such names fail so
//   --disk-full-after N     after N bytes written to files under MWORK, every
//                           write is short, as on a full disk
//   --fixed-time Y-M-D-h-m  the clock stands at that minute
//
// Every option may be given more than once where it takes a name.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"

namespace {

constexpr int crash_status = 86;

struct Faults {
  long crash_at = 0;  // 0: never
  bool count = false;
  bool no_pause = false;
  std::vector<std::string> denied;
  std::vector<std::string> read_only;
  long long disk_left = -1;  // bytes MWORK may still take; -1: no limit
  bool fixed_time = false;
  platform::LocalTime now{};
};

Faults faults;
platform::Ops real;
long calls = 0;
// Streams opened under MWORK, for the disk-full limit.
std::map<std::FILE*, bool> under_mwork;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool names_any(const std::vector<std::string>& list, const char* name) {
  std::string n = upper(name);
  for (const std::string& s : list)
    if (n.find(upper(s)) != std::string::npos) return true;
  return false;
}

bool is_mwork(const char* name) {
  std::string n = upper(name);
  for (char& c : n)
    if (c == '/') c = '\\';
  return n.find("\\MWORK\\") != std::string::npos || n.rfind("MWORK\\", 0) == 0;
}

// Counted before the call is made: a crash leaves it undone.
void step() {
  ++calls;
  if (faults.crash_at != 0 && calls == faults.crash_at) ::_exit(crash_status);
}

std::FILE* open_op(const char* name, const char* mode, int share, int* error) {
  bool writes = std::strpbrk(mode, "wa+") != nullptr;
  if (names_any(faults.denied, name) || (writes && names_any(faults.read_only, name))) {
    if (error != nullptr) *error = platform::error_access_denied;
    return nullptr;
  }
  std::FILE* stream = real.open(name, mode, share, error);
  if (stream != nullptr) under_mwork[stream] = is_mwork(name);
  return stream;
}

int close_op(std::FILE* stream) {
  step();
  under_mwork.erase(stream);
  return real.close(stream);
}

std::size_t write_op(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  step();
  auto it = under_mwork.find(stream);
  if (faults.disk_left < 0 || it == under_mwork.end() || !it->second || size == 0)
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

int remove_op(const char* name) {
  step();
  return real.remove(name);
}

void no_pause(unsigned) {}

platform::LocalTime fixed_time() { return faults.now; }

void print_count() { std::fprintf(stderr, "%ld\n", calls); }

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--count") {
      faults.count = true;
    } else if (a == "--no-pause") {
      faults.no_pause = true;
    } else if (a == "--crash-at" && has_value) {
      faults.crash_at = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--deny-open" && has_value) {
      faults.denied.push_back(argv[++i]);
    } else if (a == "--read-only" && has_value) {
      faults.read_only.push_back(argv[++i]);
    } else if (a == "--disk-full-after" && has_value) {
      faults.disk_left = std::strtoll(argv[++i], nullptr, 10);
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
  platform::ops.write = write_op;
  platform::ops.remove = remove_op;
  if (faults.no_pause) platform::ops.pause_ms = no_pause;
  if (faults.fixed_time) platform::ops.local_time = fixed_time;
  // Registered first, so it runs last: after the exit clean-up of the run,
  // whose closes do not go through the table.
  if (faults.count) std::atexit(print_count);
  int status = run::run();
  std::fflush(stdout);
  return status;
}
