// The log lines of a quiet run and of the watcher, for cron mails, journals
// and log files: plain text without screens or ANSI sequences, each line
// ending with a line end, control bytes shown as '?' and the recipient's
// name (code page 437, as the door wrote it) in UTF-8. A line begins with
// the local date and time ("2026-12-24 12:22:05 "), or, where the systemd
// journal reads the stream and stamps each line itself, with the syslog
// priority ("<6>"). What was done goes to standard output, failures to
// standard error, and with --log every line to a file as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"

namespace run {

struct Delivery;  // run/door_message.h
class Importer;  // run/importer.h

// How the reader of a stream wants its lines.
enum class LogForm {
  timed,    // "2026-12-24 12:22:05 TEXT"
  journal,  // "<6>TEXT": the journal adds the time and reads the priority
};

// The syslog priority of a line, as the journal reads it from "<N>".
enum class Priority {
  failure = 3,  // the import or the watch failed
  cut = 4,      // a message posted with its body cut to fit
  info = 6,     // everything else
};

// One line's text, without its time or priority, and its priority.
struct LogEntry {
  Priority priority = Priority::info;
  std::string text;
  bool operator==(const LogEntry&) const = default;
};

// "sdmsg.3 deleted: posted as number 45 by a run cut short", and "journal
// kolva.jnl ignored: it is torn; the files waiting are posted as they are":
// a screen's line and a log's alike.
std::string settled_text(const std::string& name, std::int32_t number);
std::string journal_ignored_text(const std::string& why);

// The local date and time as the lines begin with it: "2026-12-24 12:22:05".
std::string log_time();

// The entry as a line in `form`, line end included.
std::string log_line(LogForm form, const LogEntry& entry);

// "posted sdmsg.1 to John Smith (known user) into conference 1 as number
// 42: 312 bytes, compressed", with what a cut body left out of the file
// after "; cut to fit: " (and then Priority::cut).
LogEntry posted_entry(const Delivery& delivery);
std::string posted_line(const Delivery& delivery, LogForm form = LogForm::timed);

// "posted 4 messages into conference 1, numbers 42-45" (ranges apart where
// another program's messages lie between); none when nothing was posted.
std::vector<LogEntry> summary_entries(const std::vector<Delivery>& deliveries);
std::string summary_line(const std::vector<Delivery>& deliveries, LogForm form = LogForm::timed);

// A failure as log entries: each line of its text an entry of its own, the
// detail (path and reason) in parentheses after the last.
std::vector<LogEntry> failure_entries(const kolva::Error& error);
std::string failure_lines(const kolva::Error& error, LogForm form = LogForm::timed);

// Where the log lines go: entries of Priority::failure to `err`, the others
// to `out`, each stream in the form its reader wants. With `file` (--log)
// every line goes there, timed, and nothing to `out`.
struct LogTarget {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  LogForm out_form = LogForm::timed;
  LogForm err_form = LogForm::timed;
  std::FILE* file = nullptr;
};

// The streams as a LogTarget, each in the journal's form where
// platform::is_journal says that the journal reads it.
LogTarget log_target(std::FILE* out, std::FILE* err, std::FILE* file = nullptr);

// Writes the entries where `target` sends them, each stream flushed after.
void write_log(const LogTarget& target, const std::vector<LogEntry>& entries);

// How long a log line waits for a reader who takes nothing.
constexpr unsigned log_wait_ms = 5000;

// Writes log text to `stream`, never waiting for long (see
// platform::write_log): a stream that takes nothing within log_wait_ms, whose
// reader has gone, or a stop request drops the text, and "TIME Log not
// written: REASON" goes to `err` (once, until the stream takes text again).
// A stream that failed is tried without waiting from then on.
void write_log(std::FILE* stream, const std::string& text, std::FILE* err = stderr);

// "not posted sdmsg.3, its name line holds one name: kept as
// sdmsg.3.noname", a failure's entry: the file waits for the sysop.
LogEntry set_aside_entry(const Delivery& delivery);
std::string set_aside_line(const Delivery& delivery, LogForm form = LogForm::timed);

// How one logged import went.
struct ImportOutcome {
  int status = 0;        // the exit status of a run that ended so
  bool posted = false;   // at least one message was posted
  bool failed = false;   // it ended on a failure, which was logged
  bool stopped = false;  // it ended early on a stop request
};

// One run of the importer (which should be quiet, logging on `target`),
// then its summary and its failure on `target`.
ImportOutcome logged_import(Importer& importer, const LogTarget& target);

}  // namespace run
