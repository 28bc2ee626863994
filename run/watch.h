// kolva --watch: the importer left running in its home directory. Every
// interval it looks at the message files of the door directory (unless it
// does not collect) and of the home directory; once some are there and none
// has changed in name, identity, size or time of last writing for the
// settle time, it runs one quiet import, whose collection takes only the
// door files of that settled look still unchanged, then goes on watching. Nothing is held between
// imports but the watch lock, which keeps a second watcher out; each import
// takes the run lock as a plain run does and reads kolva.cfg afresh. A
// failed import is logged and tried again at the next change or after a
// minute. A stop request ends the watch between imports at once, and during
// one after the message being posted.
//
// The loop is portable: the clock, the waits and the stop requests come
// from platform::ops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/collection.h"
#include "run/config.h"
#include "run/locks.h"
#include "run/log.h"

namespace run {

// A byte beside the run lock's in kolva.cfg, held for a watcher's life.
constexpr std::uint32_t watch_lock_offset = run_lock_offset + 1;

struct WatchOptions {
  bool collect = true;
  std::int64_t settle_ms = 30000;    // unchanged this long before an import
  std::int64_t interval_ms = 5000;   // between looks
  std::int64_t retry_ms = 60000;     // a failed import waits this long, or for a change
};

// One message file as a look found it.
struct SeenFile {
  bool in_door = false;
  std::string name;  // as listed
  std::int64_t size = 0;
  std::int64_t written_seconds = 0;  // the time of last writing
  std::int32_t written_nanoseconds = 0;
  std::uint64_t volume = 0;  // which file it is (platform::FileStatus)
  std::uint64_t index = 0;
  bool operator==(const SeenFile&) const = default;
};

// What one look found: the message files sdmsg.N (the door's, which the
// collection would move, and the home directory's, which would be posted),
// in a fixed order; not complete when kolva.cfg or a directory
// could not be read, which an import must then report.
struct Look {
  bool complete = true;
  std::vector<SeenFile> files;
  bool operator==(const Look&) const = default;
  // Something for an import to do or to report.
  bool work() const { return !complete || !files.empty(); }
};

// Looks at the message files now; the door directory as kolva.cfg names it
// at this moment, and only when `collect`.
Look look_at_message_files(bool collect);

// kolva.cfg held open with the watch lock's byte locked, and the home
// directory's watch lock, for as long as the object lives, taken at the
// first try (two that race may both be refused). Raises "Another watcher is running
// in this directory" when another process holds it, and "ERROR 1ST OPEN"
// when kolva.cfg cannot be opened.
class WatchLock {
 public:
  WatchLock();
  ~WatchLock();
  WatchLock(const WatchLock&) = delete;
  WatchLock& operator=(const WatchLock&) = delete;

 private:
  platform::File cfg_;
  platform::DirectoryLock home_;
  bool locked_ = false;
};

// The watch itself, once set up: looks, waits and runs `import_once` with
// the settled look as the options say, until a stop is requested. Returns
// the exit status, 0.
int watch_loop(const WatchOptions& options,
               const std::function<ImportOutcome(const Look&)>& import_once);
// The door's files of a look, for the import's collection to take.
std::vector<NotedFile> door_files_of(const Look& look);

// Exit status of a watcher whose setup cannot work: told apart from 1 so
// that a service manager does not start it again and again for nothing.
constexpr int exit_setup_failed = 3;

// The watcher's start line: its version, the home, door and BBS directories
// as kolva.cfg and SYSDAT2.DAT name them and as host paths, the drive map,
// the settle time and the interval.
std::string watch_start_text(const WatchOptions& options, const RunConfig& config);

// kolva --watch: catches stop requests, checks the setup as an import would
// (a setup that cannot work ends the watch at its start: its text logged,
// status exit_setup_failed), takes the watch lock (held by another watcher:
// status 1), logs its start line, then watches, each import quiet and
// logging on `log`, and logs a stop line at its end.
int run_watch(const WatchOptions& options, const LogTarget& log);

}  // namespace run
