// The log lines of a quiet run and of the watcher, for cron mails, journals
// and log files: plain text without screens or ANSI sequences, each line
// beginning with the local date and time ("2026-12-24 12:22:05 ") and
// ending with a line end, control bytes shown as '?'. Posted messages and
// the summary go to standard output, failures to standard error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/error.h"
#include "run/run.h"

namespace run {

// The local date and time as the lines begin with it: "2026-12-24 12:22:05".
std::string log_time();

// "TIME posted sdmsg.1 to John Smith (known user) into conference 1 as number
// 42: 312 bytes, compressed", with what a cut body left out of the file
// after "; cut to fit: ".
std::string posted_line(const Delivery& delivery);

// "TIME posted 4 messages into conference 1, numbers 42-45" (ranges apart
// where another program's messages lie between); "" when nothing was posted.
std::string summary_line(const std::vector<Delivery>& deliveries);

// A failure as log lines: each line of its text on a line of its own, the
// detail (path and reason) in parentheses after the last.
std::string failure_lines(const bbsdata::Error& error);

// How long a log line waits for a reader who takes nothing.
constexpr unsigned log_wait_ms = 5000;

// Writes log text to `stream`, never waiting for long (see
// platform::write_log): a stream that takes nothing within log_wait_ms, whose
// reader has gone, or a stop request drops the text, and "TIME Log not
// written: REASON" goes to `err` (once, until the stream takes text again).
// A stream that failed is tried without waiting from then on.
void write_log(std::FILE* stream, const std::string& text, std::FILE* err = stderr);

// "TIME not posted sdmsg.3, its name line holds one name: kept as
// sdmsg.3.noname"
std::string set_aside_line(const Delivery& delivery);

// How one logged import went.
struct ImportOutcome {
  int status = 0;        // the exit status of a run that ended so
  bool posted = false;   // at least one message was posted
  bool failed = false;   // it ended on a failure, which was logged
  bool stopped = false;  // it ended early on a stop request
};

// One run of the importer (which should be quiet, logging on `out`), its
// summary on `out` and its failure on `err`.
ImportOutcome logged_import(Importer& importer, std::FILE* out, std::FILE* err);

}  // namespace run
