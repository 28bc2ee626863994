// One import of the home directory under the benchmark's timer, its screen
// sent to /dev/null and `console` (a copy of standard output) put back after.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "run/importer.h"

namespace bench {

// Called with the timer paused; returns with it paused and the current
// directory the home. False when the run failed or left sdmsg.1 behind.
inline bool timed_import(benchmark::State& state, run::Importer& importer, const std::string& home,
                         int console) {
  ::sync();  // the fresh tree's own writeback must not count as the run's
  std::filesystem::current_path(home);
  std::fflush(stdout);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  state.ResumeTiming();
  bool failed = false;
  try {
    importer.run();
  } catch (const kolva::Error&) {
    failed = true;
  }
  state.PauseTiming();
  std::fflush(stdout);
  ::dup2(console, 1);
  return !failed && !std::filesystem::exists("sdmsg.1");
}

}  // namespace bench
