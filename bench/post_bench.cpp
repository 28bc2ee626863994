// Messages posted per second: one run over 1000 message files, into a
// conference that already holds 0 or 20000 messages. The tree is laid out
// afresh before each run, outside the timing; the console goes to /dev/null
// and the collection's commands do nothing. One importer makes every run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/door_message.h"
#include "run/importer.h"
#include "run/reporter.h"
#include "run/tribbs_poster.h"
#include "bench/timed_import.h"
#include "tools/sample/tree.h"

namespace {

constexpr int message_files = 1000;

// The sample BBS with `existing` messages in conference 1, 20 file areas
// and the 299 players the message files go to.
sample::Bbs bench_bbs(int existing) {
  sample::Bbs bbs = sample::standard_bbs();
  bbs.file_areas = 20;
  sample::Conference& c = bbs.conferences[0];
  c.highest = existing;
  sample::Message m{"05/06/24 07:08", "Bob Smith", "Player 12", "Old news",
                    {"An older message of the conference,", "kept in its text file."}};
  c.messages.assign(static_cast<std::size_t>(existing), m);
  for (int u = 1; u < 300; ++u)
    bbs.users.push_back({"Player " + std::to_string(u), "", 0, {}});
  return bbs;
}

void lay_out(const std::string& root, const sample::Bbs& bbs) {
  std::filesystem::remove_all(root);
  sample::write_bbs(root + "/TRIBBS", root + "/KOLVA", bbs);
  std::filesystem::create_directories(root + "/DOOR");
  std::ofstream(root + "/KOLVA/kolva.cfg") << "bob smith C:\\KOLVA C:\\DOOR 1\r\n";
  for (int n = 1; n <= message_files; ++n) {
    std::ofstream f(root + "/KOLVA/sdmsg." + std::to_string(n), std::ios::binary);
    f << "player " << (n % 299 + 1) << "\r\n";
    for (int line = 0; line < 20; ++line)
      f << "Turn " << line << ": your fleet of " << (n * 7 + line) % 97
        << " ships held the outer ring.\r\n";
  }
}

int no_command(const char*) { return 0; }

void BM_post_messages(benchmark::State& state) {
  int existing = static_cast<int>(state.range(0));
  std::string root = std::filesystem::temp_directory_path().string() + "/kolva-post-bench-" +
                     std::to_string(::getpid());
  sample::Bbs bbs = bench_bbs(existing);
  std::string previous = std::filesystem::current_path().string();
  ::setenv("DOS_DRIVE_C", root.c_str(), 1);
  platform::ops.run_command = no_command;
  run::TribbsPoster poster;
  run::ScreenReporter screen(stdout);
  run::Importer importer(poster, screen);
  int console = ::dup(1);
  for (auto _ : state) {
    state.PauseTiming();
    lay_out(root, bbs);
    if (!bench::timed_import(state, importer, root + "/KOLVA", console))
      state.SkipWithError("the run failed");
    std::filesystem::current_path(previous);
    state.ResumeTiming();
  }
  ::close(console);
  platform::reset_ops();
  std::filesystem::remove_all(root);
  state.SetItemsProcessed(state.iterations() * message_files);
}
BENCHMARK(BM_post_messages)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
