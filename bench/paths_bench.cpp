// What the DOS paths of one message cost: the thirteen opens of BBS files a
// posting makes for each message (MCONF.DAT three times, SYSDAT1.DAT twice,
// the user files, the conference's PTR, IDX and TXT), each looked up and
// opened read-only and closed, on the sample BBS spelt as DOS spells it
// (range 0 = 0) and spelt in lower case on disk (1), afresh (range 1 = 0)
// and through one PathCache for the whole run (1). Run interleaved:
//   paths_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"
#include "tools/sample/tree.h"

namespace {

namespace fs = std::filesystem;

const char* const message_paths[] = {
    "C:\\TRIBBS\\MWORK\\MCONF.DAT", "C:\\TRIBBS\\SYSDAT1.DAT",      "C:\\TRIBBS\\MWORK\\MCONF.DAT",
    "C:\\TRIBBS\\MWORK\\FAREA.DAT", "C:\\TRIBBS\\MWORK\\USERS.DAT", "C:\\TRIBBS\\MWORK\\USERS.IDX",
    "C:\\TRIBBS\\MWORK\\ALIAS.IDX", "C:\\TRIBBS\\MWORK\\USERS.SUP", "C:\\TRIBBS\\MWORK\\MCONF.DAT",
    "C:\\TRIBBS\\MWORK\\M0001.PTR", "C:\\TRIBBS\\MWORK\\M0001.IDX", "C:\\TRIBBS\\MWORK\\M0001.TXT",
    "C:\\TRIBBS\\SYSDAT1.DAT",
};

// The sample BBS under a fresh tree, every name in lower case when asked.
const testsupport::TempTree& tree(bool lower) {
  static testsupport::TempTree spelt, lowered;
  static bool made[2] = {false, false};
  const testsupport::TempTree& t = lower ? lowered : spelt;
  if (!made[lower]) {
    sample::write_bbs(t.at("TRIBBS"), t.at("KOLVA"), sample::standard_bbs());
    if (lower) {
      std::vector<fs::path> paths;
      for (const auto& e : fs::recursive_directory_iterator(t.path())) paths.push_back(e.path());
      std::sort(paths.rbegin(), paths.rend());  // deepest first
      for (const fs::path& p : paths) {
        std::string name = p.filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fs::rename(p, p.parent_path() / name);
      }
    }
    made[lower] = true;
  }
  return t;
}

void BM_MessagePaths(benchmark::State& state) {
  bool lower = state.range(0) != 0;
  bool cached = state.range(1) != 0;
  ::setenv("DOS_DRIVE_C", tree(lower).path().c_str(), 1);
  std::optional<platform::PathCache> run;
  if (cached) run.emplace();
  for (auto _ : state) {
    for (const char* path : message_paths) {
      platform::File f = platform::ops.open(path, "rb", platform::share_mode_deny_none, nullptr);
      if (!f) state.SkipWithError(path);
      benchmark::DoNotOptimize(f);
    }
  }
  state.SetItemsProcessed(state.iterations());  // messages
}
BENCHMARK(BM_MessagePaths)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"lower", "cached"});

}  // namespace
