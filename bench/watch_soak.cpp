// watch_soak: kolva --watch under bursts of message files, as a busy door
// leaves them. Lays out a tree, starts the real kolva watching it, drops
// FILES message files into the door in bursts of BURST (each file written in
// a few pieces, the bursts a random while apart), and notes the moment of
// each file's last change. The base is looked at every 2 ms: the moment a
// message appears there is its posting. At the end: every message posted
// once, none lost, and the time from last change to posting (minimum,
// median, 95th percentile, maximum).
//
//   watch_soak [FILES [BURST [SETTLE [INTERVAL]]]]   (defaults 1000 50 2 1)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>
#include <string>
#include <vector>

#include "tests/support/watch_tree.h"

namespace {

using testsupport::now_ms;

std::size_t record_count(const testsupport::Tree& tree) {
  std::error_code ec;
  auto size = std::filesystem::file_size(tree.at("TRIBBS/MWORK/M0001.PTR"), ec);
  return ec ? 0 : static_cast<std::size_t>(size / 239);
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  int burst = argc > 2 ? std::atoi(argv[2]) : 50;
  std::string settle = argc > 3 ? argv[3] : "2";
  std::string interval = argc > 4 ? argv[4] : "1";
  if (files < 1 || burst < 1) {
    std::fprintf(stderr, "usage: watch_soak [FILES [BURST [SETTLE [INTERVAL]]]]\n");
    return 2;
  }
  testsupport::Tree tree;
  testsupport::Launch start;
  start.program = KOLVA_PROGRAM;
  start.args = {"--watch", "--settle", settle, "--interval", interval};
  start.dir = tree.home();
  start.env = tree.environment();
  testsupport::Process watcher(start, tree.at("watch.out"), tree.at("watch.err"));

  std::mt19937 random(20261224);
  std::map<std::string, std::int64_t> last_change;  // by stored body
  std::vector<std::int64_t> posted_at;              // by record, past the first ones
  std::size_t base_records = record_count(tree);
  auto look = [&] {
    for (std::size_t n = record_count(tree); base_records + posted_at.size() < n;) posted_at.push_back(now_ms());
  };
  auto pause = [&](std::int64_t ms) {
    for (std::int64_t end = now_ms() + ms; now_ms() < end;) {
      look();
      testsupport::sleep_ms(2);
    }
  };
  std::int64_t began = now_ms();
  int dropped = 0;
  while (dropped < files) {
    // The door numbers from 1 again once its files are gone.
    for (int k = 1; k <= burst && dropped < files; ++k) {
      ++dropped;
      std::string text = testsupport::message_text(dropped, 1 + dropped % 9);
      std::string path = tree.door("sdmsg." + std::to_string(k));
      if (testsupport::file_exists(path)) {  // the last burst is not collected yet
        --dropped;
        break;
      }
      std::size_t half = text.size() / 2;
      testsupport::write_file(path, text.substr(0, half));
      pause(std::uniform_int_distribution<int>(0, 20)(random));
      testsupport::append_file(path, text.substr(half));
      last_change[testsupport::body_of(text)] = now_ms();
    }
    pause(std::uniform_int_distribution<int>(200, 4000)(random));
  }
  std::int64_t deadline = now_ms() + 120000;
  while (posted_at.size() < static_cast<std::size_t>(files) && now_ms() < deadline) pause(50);
  pause(500);
  watcher.request_stop();
  int status = watcher.wait(30000);
  std::int64_t took = now_ms() - began;

  testsupport::Base base = testsupport::read_base(tree);
  std::map<std::string, int> times;
  for (const testsupport::Posted& p : base.posted) ++times[p.text];
  int lost = 0, twice = 0;
  for (const auto& [text, at] : last_change) {
    if (times[text] == 0) ++lost;
    if (times[text] > 1) twice += times[text] - 1;
  }
  std::vector<std::int64_t> latency;
  for (std::size_t i = 0; i < base.posted.size() && i < posted_at.size(); ++i) {
    auto it = last_change.find(base.posted[i].text);
    if (it != last_change.end()) latency.push_back(posted_at[i] - it->second);
  }
  std::sort(latency.begin(), latency.end());
  auto at = [&](double q) {
    return latency.empty() ? -1 : latency[static_cast<std::size_t>(q * (latency.size() - 1))];
  };
  std::printf("kolva --watch --settle %s --interval %s: %d files in bursts of %d, %.1f s\n",
              settle.c_str(), interval.c_str(), files, burst, took / 1000.0);
  std::printf("posted %zu messages: %d lost, %d posted twice, %zu faults in the base, watcher status %d\n",
              base.posted.size(), lost, twice, base.faults.size(), status);
  std::printf("last change to posting, ms: min %lld, median %lld, 95%% %lld, max %lld\n",
              static_cast<long long>(at(0)), static_cast<long long>(at(0.5)),
              static_cast<long long>(at(0.95)), static_cast<long long>(at(1)));
  for (const std::string& f : base.faults) std::printf("fault: %s\n", f.c_str());
  std::string err = watcher.err();
  if (!err.empty()) std::printf("watcher's standard error:\n%s", err.c_str());
  bool ok = lost == 0 && twice == 0 && base.faults.empty() && status == 0 &&
            base.posted.size() == static_cast<std::size_t>(files);
  return ok ? 0 : 1;
}
