// The watcher's looks, its lock and its loop. The loop keeps three things:
// what the last look found and since when, and after an import that failed
// or posted nothing, what it left (held back until something changes or the
// retry time passes, so that a failure is never tried in a tight loop).
#include "run/watch.h"

#include <algorithm>
#include <optional>

#include "bbsdata/error.h"
#include "run/interpreter.h"
#include "run/log.h"
#include "shareio/share.h"

namespace run {
namespace {

// The listing's message files into `look`; false when it cannot be read.
bool add_files(const std::string& host_dir, bool in_door, Look* look) {
  std::vector<std::string> names;
  if (!platform::ops.list_directory(host_dir.c_str(), &names)) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Only sdmsg.N is collected and posted; other names stay where they are.
    if (message_number_of(name) == 0) continue;
    platform::FileStatus st;
    std::string host = host_dir == "." ? name : host_dir + "/" + name;
    int error = platform::ops.status(host.c_str(), false, &st);
    if (error == platform::error_not_found) continue;  // gone meanwhile
    if (error != 0) return false;
    look->files.push_back(SeenFile{in_door, name, st.size, st.written.seconds,
                                   st.written.nanoseconds, st.volume, st.index});
  }
  return true;
}

unsigned wait_span(std::int64_t ms) {
  return static_cast<unsigned>(std::clamp<std::int64_t>(ms, 0, 24 * 3600 * 1000));
}

}  // namespace

Look look_at_message_files(bool collect) {
  Look look;
  if (collect) {
    std::optional<RunConfig> config = read_config();
    if (!config || config->words.size() < 4 ||
        !add_files(platform::command_path(config->words[3].c_str()), true, &look))
      look.complete = false;
  }
  if (!add_files(".", false, &look)) look.complete = false;
  return look;
}

WatchLock::WatchLock() {
  cfg_ = platform::ops.open("kolva.cfg", "r+b", shareio::share_deny_none, nullptr);
  if (!cfg_) cfg_ = platform::ops.open("kolva.cfg", "rb", shareio::share_deny_none, nullptr);
  if (!cfg_) bbsdata::fail_about(bbsdata::about("kolva.cfg"), "ERROR 1ST OPEN");
  if (!platform::ops.share_check()) {
    cfg_.close();
    fail_without_locks();
  }
  locked_ = platform::ops.lock_directory(".", watch_lock_slot, &home_);
  if (locked_) locked_ = platform::ops.lock_range(cfg_, watch_lock_offset, 1);
  if (!locked_) {
    if (home_) platform::ops.unlock_directory(home_);
    cfg_.close();
    bbsdata::fail_about(bbsdata::about(".", false), "Another watcher is running in this directory");
  }
}

WatchLock::~WatchLock() {
  if (locked_) platform::ops.release_range(cfg_, watch_lock_offset, 1);
  if (home_) platform::ops.unlock_directory(home_);
}

std::vector<NotedFile> door_files_of(const Look& look) {
  std::vector<NotedFile> door;
  for (const SeenFile& f : look.files) {
    if (!f.in_door) continue;
    NotedFile n{f.name, {}};
    n.status.kind = platform::FileKind::regular;
    n.status.size = f.size;
    n.status.written = {f.written_seconds, f.written_nanoseconds};
    n.status.volume = f.volume;
    n.status.index = f.index;
    door.push_back(n);
  }
  return door;
}

int watch_loop(const WatchOptions& options,
               const std::function<ImportOutcome(const Look&)>& import_once) {
  Look last = look_at_message_files(options.collect);
  std::int64_t since = platform::ops.clock_ms();  // when `last` was first seen
  std::optional<Look> held;                       // what a failed import left
  std::int64_t held_until = 0;
  while (!platform::ops.stop_requested()) {
    std::int64_t now = platform::ops.clock_ms();
    Look seen = look_at_message_files(options.collect);
    if (!(seen == last)) {
      last = seen;
      since = now;
    }
    if (held && !(*held == seen)) held.reset();  // a change: tried again once it settles
    bool held_back = held && now < held_until;
    std::int64_t wake = now + options.interval_ms;
    if (seen.work() && !held_back) {
      if (now - since >= options.settle_ms) {
        ImportOutcome outcome = import_once(seen);
        if (outcome.stopped || platform::ops.stop_requested()) break;
        last = look_at_message_files(options.collect);
        since = platform::ops.clock_ms();
        held.reset();
        if (outcome.failed || !outcome.posted) {
          held = last;
          held_until = since + options.retry_ms;
        }
        continue;  // what is left settles from now
      }
      wake = std::min(wake, since + options.settle_ms);
    } else if (held_back && seen.work()) {
      wake = std::min(wake, held_until);
    }
    if (platform::ops.wait_for_stop(wait_span(wake - now))) break;
  }
  return 0;
}

int run_watch(const WatchOptions& options, std::FILE* out, std::FILE* err) {
  platform::catch_stop_requests();
  try {
    WatchLock lock;
    std::optional<RunConfig> config = read_config();
    if (!config) bbsdata::fail_about(bbsdata::about("kolva.cfg"), "ERROR 1ST OPEN");
    std::string problem = options.collect ? setup_problem(*config) : home_setup_problem(*config);
    if (!problem.empty()) throw bbsdata::Error(problem);
    ImportOptions quiet;
    quiet.quiet = true;
    quiet.log = out;
    quiet.collect = options.collect;
    quiet.heed_stop = true;
    return watch_loop(options, [&](const Look& settled) {
      std::vector<NotedFile> door = door_files_of(settled);
      ImportOptions these = quiet;
      these.settled = &door;
      Importer importer(these);
      return logged_import(importer, out, err);
    });
  } catch (const bbsdata::Error& e) {
    write_log(err, failure_lines(e), nullptr);
    return e.status();
  }
}

}  // namespace run
