// What a message file costs by its size and shape: the file's first 40 KB
// (what a body can take) against all of its 200 MB. Shapes: 0, NULs only,
// no whitespace at all (its names are one word of the whole file; such a
// file is set aside, so it is only read here); 1, a name line and then NULs,
// as a door that crashed leaves one; 2, lines of text. "read" is what a
// posting reads of the file: the recipient's names, then the body and the
// count of what the body leaves out. "post" is a whole run posting that one
// file into the sample BBS. The files are made once, outside the timing; a
// posting deletes only a link to its file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/door_message.h"
#include "run/importer.h"
#include "run/reporter.h"
#include "run/text.h"
#include "run/tribbs_poster.h"
#include "bench/timed_import.h"
#include "tools/sample/tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t head_size = 40 << 10;
constexpr std::int64_t whole_size = 200 << 20;

std::string scratch() {
  static const std::string dir =
      fs::temp_directory_path().string() + "/kolva-message-bench-" + std::to_string(::getpid());
  return dir;
}

// Read once when made, so that every run finds it in the page cache.
std::string warmed(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (f.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
  return path;
}

// sdmsg files by shape and size, made on first use.
std::string message_file(int shape, std::int64_t size) {
  std::string path = scratch() + "/m" + std::to_string(shape) + "-" + std::to_string(size);
  if (fs::exists(path)) return path;
  fs::create_directories(scratch());
  if (shape < 2) {
    std::ofstream(path, std::ios::binary) << (shape == 1 ? "player 12\r\n" : "");
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
    return warmed(path);
  }
  std::ofstream f(path, std::ios::binary);
  std::string line = "Turn 12: your fleet of 41 ships held the outer ring at dawn.\r\n";
  std::string text = "player 12\r\n";
  while (static_cast<std::int64_t>(text.size()) < (1 << 20)) text += line;
  for (std::int64_t left = size; left > 0;) {
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(text.size()));
    f.write(text.data(), n);
    left -= n;
  }
  f.close();
  return warmed(path);
}

std::int64_t size_of(benchmark::State& state) { return state.range(1) == 0 ? head_size : whole_size; }

void BM_read(benchmark::State& state) {
  std::string path = message_file(static_cast<int>(state.range(0)), size_of(state));
  std::array<char, 20> first{};
  std::array<char, 20> last{};
  std::vector<std::uint8_t> block(run::block_size);
  run::Unread unread;
  for (auto _ : state) {
    platform::File names = platform::ops.open(path.c_str(), "r", 0, nullptr);
    {
      run::MessageText text(names);
      if (run::read_word(text, first.data(), first.size()))
        run::read_word(text, last.data(), last.size());
    }
    names.close();
    platform::File body = platform::ops.open(path.c_str(), "r", 0, nullptr);
    unread = {};
    benchmark::DoNotOptimize(run::read_body(body, block.data(), &unread));
  }
  state.SetBytesProcessed(state.iterations() * size_of(state));
  state.counters["unread_MB"] = unread.bytes / 1e6;
}
BENCHMARK(BM_read)
    ->ArgNames({"shape", "whole"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

int no_command(const char*) { return 0; }

void BM_post(benchmark::State& state) {
  std::string source = message_file(static_cast<int>(state.range(0)), size_of(state));
  std::string root = scratch() + "/tree";
  fs::remove_all(root);
  sample::write_bbs(root + "/TRIBBS", root + "/KOLVA", sample::standard_bbs());
  fs::create_directories(root + "/DOOR");
  std::ofstream(root + "/KOLVA/kolva.cfg") << "bob smith C:\\KOLVA C:\\DOOR 1\r\n";
  std::string previous = fs::current_path().string();
  ::setenv("DOS_DRIVE_C", root.c_str(), 1);
  platform::ops.run_command = no_command;
  run::TribbsPoster poster;
  run::ScreenReporter screen(stdout);
  run::Importer importer(poster, screen);
  int console = ::dup(1);
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_hard_link(source, root + "/KOLVA/sdmsg.1");
    if (!bench::timed_import(state, importer, root + "/KOLVA", console))
      state.SkipWithError("the run failed");
    fs::current_path(previous);
    state.ResumeTiming();
  }
  ::close(console);
  platform::reset_ops();
  state.SetBytesProcessed(state.iterations() * size_of(state));
}
BENCHMARK(BM_post)
    ->ArgNames({"shape", "whole"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The files go once every benchmark has run.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
  }
} cleanup;

}  // namespace
