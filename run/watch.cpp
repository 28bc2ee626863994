// The watcher's looks, its lock and its loop. The loop keeps three things:
// what the last look found and since when, and after an import that failed
// or posted nothing, what it left (held back until something changes or the
// retry time passes, so that a failure is never tried in a tight loop).
#include "run/watch.h"

#include <algorithm>
#include <map>
#include <optional>

#include "bbsdata/dostext.h"
#include "platform/error.h"
#include "bbsdata/files.h"
#include "bbsdata/records.h"
#include "run/importer.h"
#include "run/interpreter.h"
#include "run/log.h"
#include "run/message_files.h"
#include "run/reporter.h"
#include "run/setup.h"
#include "run/text.h"
#include "run/tribbs_poster.h"
#include "shareio/share.h"
#include "version.h"

namespace run {
namespace {

// The listing's message files into `look`; false when it cannot be read.
bool add_files(const std::string& host_dir, bool in_door, Look* look) {
  std::vector<std::string> names;
  if (!platform::ops.list_directory(host_dir.c_str(), &names)) return false;
  // Sorted, so that comparing two looks never depends on the order in which the directory hands
  // out its names.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Only sdmsg.N is collected and posted; other names stay where they are.
    if (message_number_of(name) == 0) continue;
    platform::FileStatus st;
    std::string host = host_dir == "." ? name : host_dir + "/" + name;
    int error = platform::ops.status(host.c_str(), false, &st);
    if (error == platform::error_not_found) continue;  // gone meanwhile
    // Any other failure ends the listing: the files already added stay in `look`, and the caller
    // marks the look incomplete.
    if (error != 0) return false;
    look->files.push_back(SeenFile{in_door, name, st.size, st.written.seconds,
                                   st.written.nanoseconds, st.volume, st.index});
  }
  return true;
}

// "30 s", "2.5 s", "0.05 s".
std::string seconds_text(std::int64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (std::int64_t part = ms % 1000; part != 0) {
    // Adding 1000 keeps the leading zeros of the fraction: 50 becomes 1050, cut to "050", then to
    // "05" without its end zero, so 50 ms reads "0.05 s". The trimming loop stops in time because
    // the part is not 0 here.
    std::string digits = std::to_string(1000 + part).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " s";
}

// Clamped before the cast: a wake time already past gives 0 instead of wrapping to a huge unsigned
// wait, and a very long one is cut to a day, after which the loop just looks again.
unsigned wait_span(std::int64_t ms) {
  return static_cast<unsigned>(std::clamp<std::int64_t>(ms, 0, 24 * 3600 * 1000));
}

}  // namespace

// The door's files come first, then those of the current directory, which is looked at even when
// the configuration or the door cannot be read. A partial look is still returned, with `complete`
// false.
Look look_at_message_files(bool collect) {
  Look look;
  if (collect) {
    std::optional<RunConfig> config = read_config();
    if (!config || config->door.empty() || !add_files(door_host(*config), true, &look))
      look.complete = false;
  }
  if (!add_files(".", false, &look)) look.complete = false;
  return look;
}

// Takes two locks, the directory's and then a byte range of kolva.cfg, and needs both. A
// constructor that throws gets no destructor call, so each failure below has to give back what it
// holds before raising.
WatchLock::WatchLock() {
  cfg_ = platform::ops.open("kolva.cfg", "r+b", platform::share_mode_deny_none, nullptr);
  // A kolva.cfg that does not open for update is tried again for reading only, since just a handle
  // to lock is needed here.
  if (!cfg_) cfg_ = platform::ops.open("kolva.cfg", "rb", platform::share_mode_deny_none, nullptr);
  if (!cfg_) kolva::fail_about(kolva::about("kolva.cfg"), "ERROR 1ST OPEN");
  if (!platform::ops.share_check()) {
    cfg_.close();
    fail_without_locks();
  }
  locked_ = platform::ops.lock_directory(".", watch_lock_slot, &home_);
  if (locked_) locked_ = platform::ops.lock_range(cfg_, watch_lock_offset, 1);
  if (!locked_) {
    // The directory lock may be held even though the range was refused, so `home_` is tested on
    // its own and not through `locked_`.
    if (home_) platform::ops.unlock_directory(home_);
    cfg_.close();
    kolva::fail_about(kolva::about(".", false), "Another watcher is running in this directory");
  }
}

WatchLock::~WatchLock() {
  if (locked_) platform::ops.release_range(cfg_, watch_lock_offset, 1);
  if (home_) platform::ops.unlock_directory(home_);
}

// Rebuilds the status of each door file from what the look saw, without asking the disk again, so
// the importer is handed the very state that has settled.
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

// Returns 0 on a stop request; an error raised by `import_once` is not caught here and ends the
// loop.
int watch_loop(const WatchOptions& options,
               const std::function<ImportOutcome(const Look&)>& import_once) {
  Look last = look_at_message_files(options.collect);
  std::int64_t since = platform::ops.clock_ms();  // when `last` was first seen
  std::optional<Look> held;                       // what a failed import left
  std::int64_t held_until = 0;
  while (!platform::ops.stop_requested()) {
    std::int64_t now = platform::ops.clock_ms();
    Look seen = look_at_message_files(options.collect);
    // Each difference starts the settle time afresh, so a file still growing between looks is not
    // imported yet.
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
        // The import itself changes the directories, so its result is looked at anew; compared
        // with the look from before, its own changes would pass for new arrivals and lift the hold
        // at once.
        last = look_at_message_files(options.collect);
        since = platform::ops.clock_ms();
        held.reset();
        if (outcome.failed || !outcome.posted) {
          held = last;
          held_until = since + options.retry_ms;
        }
        continue;  // what is left settles from now
      }
      // Wakes for the end of the settle time if that comes before the next interval. With settle
      // 2000 and interval 5000, a change first seen at 10000 gives a wake at 12000 instead of
      // 15000, and the import runs then if nothing changed.
      wake = std::min(wake, since + options.settle_ms);
    } else if (held_back && seen.work()) {
      wake = std::min(wake, held_until);
    }
    if (platform::ops.wait_for_stop(wait_span(wake - now))) break;
  }
  return 0;
}

std::string watch_start_text(const WatchOptions& options, const RunConfig& config) {
  std::string here = platform::current_directory();
  auto named = [](const std::string& as_given, const std::string& host) {
    return console_safe(as_given.c_str()) + " (" + console_safe(host.c_str()) + ")";
  };
  std::string text = std::string("kolva ") + kolva::version + " watching: home " +
                     named(config.home.empty() ? "." : config.home, here);
  if (!options.collect)
    text += ", door not watched (--no-collect)";
  else if (!config.door.empty())
    text += ", door " + named(config.door, host_shown(config.door));
  // A BBS that cannot be determined is only noted in the text; watching starts all the same.
  try {
    std::string bbs = bbsdata::main_directory(bbsdata::read_sysdat2(bbsdata::Access::read_only));
    text += ", BBS " + bbsdata::dos_text_utf8(bbs) + " (" +
            console_safe(host_shown(bbs).c_str()) + ")";
  } catch (const kolva::Error& e) {
    text += ", BBS not known (" + failure_entries(e).front().text + ")";
  }
  // Each drive with where it came from when that was the emulator's
  // configuration (DOS_DRIVE_X otherwise).
  const std::map<char, MappedDrive>& drives = drive_map().drives;
  if (drives.empty()) text += ", no drive mapped";
  for (const auto& [letter, drive] : drives)
    text += std::string(letter == drives.begin()->first ? ", drives " : " ") + letter + ":=" +
            console_safe(drive.host.c_str()) +
            (drive.from.rfind("DOS_DRIVE_", 0) == 0 ? "" : " (" + console_safe(drive.from.c_str()) + ")");
  return text + ", settle " + seconds_text(options.settle_ms) + ", interval " +
         seconds_text(options.interval_ms);
}

int run_watch(const WatchOptions& options, const LogTarget& log) {
  platform::catch_stop_requests();
  auto logged = [&](const kolva::Error& e, int status) {
    write_log(log, failure_entries(e));
    return status;
  };
  std::optional<RunConfig> config;
  try {
    config = read_config();
    if (!config) kolva::fail_about(kolva::about("kolva.cfg"), "ERROR 1ST OPEN");
    std::optional<std::string> problem =
        options.collect ? setup_problem(*config) : home_setup_problem(*config);
    if (problem) kolva::fail_with(*problem);
  } catch (const kolva::Error& e) {
    return logged(e, exit_setup_failed);
  }
  try {
    // Held until this block is left, so the closing log line is still written under the lock. A
    // second watcher fails here, before it logs a start.
    WatchLock lock;
    write_log(log, {{Priority::info, watch_start_text(options, *config)}});
    ImportOptions quiet;
    quiet.collect = options.collect;
    quiet.heed_stop = true;
    TribbsPoster poster;
    LogReporter reporter(log);
    int status = watch_loop(options, [&](const Look& settled) {
      // `these.settled` points at this vector, so it is declared before the importer and outlives
      // it.
      std::vector<NotedFile> door = door_files_of(settled);
      ImportOptions these = quiet;
      these.settled = &door;
      Importer importer(poster, reporter, these);
      return logged_import(importer, log);
    });
    write_log(log, {{Priority::info, std::string("kolva ") + kolva::version +
                                         " stopped watching on a stop request"}});
    return status;
  } catch (const kolva::Error& e) {
    return logged(e, e.status());
  }
}

}  // namespace run
