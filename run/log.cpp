// The log lines: their time from platform::ops.local_time, their texts made
// from what the posting stored and from the failure raised. Writes only to
// the streams it is given.
#include "run/log.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bbsdata/dostext.h"
#include "platform/platform.h"
#include "run/door_message.h"
#include "run/importer.h"
#include "run/text.h"

namespace run {
namespace {

std::string plural(std::uint32_t n, const char* one, const char* more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

// "42-45, 47": runs of consecutive numbers.
std::string number_ranges(const std::vector<Delivery>& deliveries) {
  // Each pass of the outer loop takes one run: i stands on its first delivery and j is moved to
  // its last. For 42, 43, 44, 45, 47 the first pass ends with j = 3 and writes "42-45", the second
  // starts at i = 4 and writes "47". A number that is not exactly one more than the one before
  // starts a new run, so the deliveries are taken in the order given and not sorted.
  std::string out;
  std::size_t i = 0;
  while (i < deliveries.size()) {
    std::size_t j = i;
    while (j + 1 < deliveries.size() &&
           deliveries[j + 1].posted.number == deliveries[j].posted.number + 1)
      ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(deliveries[i].posted.number);
    if (j > i) {
      out += '-';
      out += std::to_string(deliveries[j].posted.number);
    }
    i = j + 1;
  }
  return out;
}

std::string lines_of(LogForm form, const std::vector<LogEntry>& entries) {
  std::string out;
  for (const LogEntry& e : entries) out += log_line(form, e);
  return out;
}

// The streams that failed to take a line, tried without waiting until one
// takes text again.
std::vector<std::FILE*> stalled;

}  // namespace

// Empty text returns before the stalled list is looked at, so a call with nothing to say neither
// clears nor sets a stream's state.
void write_log(std::FILE* stream, const std::string& text, std::FILE* err) {
  if (text.empty()) return;
  auto at = std::find(stalled.begin(), stalled.end(), stream);
  bool was_stalled = at != stalled.end();
  // A stream not yet in the stalled list may hold the caller for up to log_wait_ms; one already
  // there gets a wait of 0, so a dead reader costs that delay once and not again for every later
  // line. The first success takes the stream off the list, and with it the full wait and the
  // report come back.
  if (platform::write_log(stream, text, was_stalled ? 0 : log_wait_ms)) {
    if (was_stalled) stalled.erase(at);
    return;
  }
  // The failure was reported when the stream was put on the list; the text of this call is dropped
  // silently.
  if (was_stalled) return;
  stalled.push_back(stream);
  // Fetched before the write to err below, which may fail for a reason of its own.
  std::string reason = platform::last_failure_reason();
  if (err == nullptr || err == stream) return;
  std::string line = log_time() + " Log not written: " + console_safe(reason.c_str()) + "\n";
  // Standard error may be the same full pipe: never waited for long either.
  platform::write_log(err, line, log_wait_ms);
}

LogEntry set_aside_entry(const Delivery& d) {
  return {Priority::failure, "not posted " + console_safe(d.message_name.c_str()) + ", " +
                                 d.set_aside_why + ": kept as " + console_safe(d.set_aside_as.c_str())};
}

std::string set_aside_line(const Delivery& d, LogForm form) { return log_line(form, set_aside_entry(d)); }

std::string settled_text(const std::string& name, std::int32_t number) {
  return console_safe(name.c_str()) + " deleted: posted as number " + std::to_string(number) +
         " by a run cut short";
}

std::string journal_ignored_text(const std::string& why) {
  return "journal kolva.jnl ignored: " + why + "; the files waiting are posted as they are";
}

std::string log_time() {
  platform::LocalTime t = platform::ops.local_time();
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  // The return type makes a std::string copy of the buffer, so nothing points into the local array
  // afterwards.
  return text.data();
}

std::string log_line(LogForm form, const LogEntry& entry) {
  // Appended piece by piece: g++ 12 warns of an overlap that cannot happen
  // (-Wrestrict) in "<" + std::to_string(...) once this is inlined.
  std::string line;
  if (form == LogForm::journal) {
    line += '<';
    // One digit is enough for the values Priority has: failure is 3 and gives "<3>". A value above
    // 9 would not come out as a number here.
    line += static_cast<char>('0' + static_cast<int>(entry.priority));
    line += '>';
  } else {
    line += log_time();
    line += ' ';
  }
  line += entry.text;
  line += '\n';
  return line;
}

LogEntry posted_entry(const Delivery& d) {
  const PostedMessage& p = d.posted;
  LogEntry entry;
  entry.text = "posted " + console_safe(d.message_name.c_str()) + " to " +
               bbsdata::dos_text_utf8(p.to_name) +
               (p.recipient_known ? " (known user)" : " (not in the user index)") +
               " into conference " + std::to_string(p.conference) + " as number " +
               std::to_string(p.number) + ": " + plural(p.stored_length, "byte", "bytes") +
               (p.compressed ? ", compressed" : ", plain");
  // What fit_body cut from the end and what was counted as unread are told as one loss. The sums
  // are made in 32 bits: 30000 dropped and 40000 unread bytes give 70000, more than 16 bits hold.
  std::uint32_t lines = std::uint32_t{p.dropped_lines} + p.unread_lines;
  std::uint32_t bytes = std::uint32_t{p.dropped_bytes} + p.unread_bytes;
  if (lines > 0 || bytes > 0) {
    entry.text += "; cut to fit: " + plural(lines, "line", "lines") + " (" +
                  plural(bytes, "byte", "bytes") + ") of the file not posted";
    entry.priority = Priority::cut;
  }
  return entry;
}

std::string posted_line(const Delivery& d, LogForm form) { return log_line(form, posted_entry(d)); }

std::vector<LogEntry> summary_entries(const std::vector<Delivery>& deliveries) {
  // front() below needs at least one delivery. Its conference is named for the whole list, so the
  // deliveries must all be of one conference.
  if (deliveries.empty()) return {};
  std::size_t n = deliveries.size();
  return {{Priority::info, "posted " + plural(static_cast<std::uint32_t>(n), "message", "messages") +
                               " into conference " +
                               std::to_string(deliveries.front().posted.conference) +
                               (n == 1 ? ", number " : ", numbers ") + number_ranges(deliveries)}};
}

std::string summary_line(const std::vector<Delivery>& deliveries, LogForm form) {
  return lines_of(form, summary_entries(deliveries));
}

std::vector<LogEntry> failure_entries(const kolva::Error& error) {
  std::vector<LogEntry> entries;
  std::string line;
  // The added line end closes the last line inside the loop. Empty lines give no entry: "A", a
  // blank line and "B" become two entries.
  for (char c : error.text() + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty()) entries.push_back({Priority::failure, console_safe(line.c_str())});
    line.clear();
  }
  // A failure without text still gives one entry, so it is never logged as nothing, and back() on
  // the next line is valid.
  if (entries.empty()) entries.push_back({Priority::failure, "kolva failed"});
  if (!error.detail().empty()) entries.back().text += " (" + console_safe(error.detail().c_str()) + ")";
  return entries;
}

std::string failure_lines(const kolva::Error& error, LogForm form) {
  return lines_of(form, failure_entries(error));
}

LogTarget log_target(std::FILE* out, std::FILE* err, std::FILE* file) {
  LogTarget target;
  target.out = out;
  target.err = err;
  target.out_form = platform::is_journal(out) ? LogForm::journal : LogForm::timed;
  target.err_form = platform::is_journal(err) ? LogForm::journal : LogForm::timed;
  target.file = file;
  return target;
}

void write_log(const LogTarget& target, const std::vector<LogEntry>& entries) {
  // The lines are gathered per stream first, so each stream gets one write, and at most one wait,
  // however many entries there are.
  std::string out, err, file;
  for (const LogEntry& e : entries) {
    if (e.priority == Priority::failure)
      err += log_line(target.err_form, e);
    else if (target.file == nullptr)
      out += log_line(target.out_form, e);
    // With a file a failure is written twice, to err in that stream's form and here timed; the
    // other entries go to the file alone.
    if (target.file != nullptr) file += log_line(LogForm::timed, e);
  }
  // A stream that takes nothing is told of on standard error (never about
  // standard error itself).
  if (target.out != nullptr) write_log(target.out, out, target.err);
  if (target.err != nullptr) write_log(target.err, err, nullptr);
  if (target.file != nullptr) write_log(target.file, file, target.err);
}

ImportOutcome logged_import(Importer& importer, const LogTarget& target) {
  ImportOutcome outcome;
  std::vector<LogEntry> failure;
  try {
    importer.run();
  } catch (const kolva::Error& e) {
    // Only kolva::Error becomes an outcome; another exception leaves this function before anything
    // is logged.
    outcome.failed = true;
    outcome.status = e.status();
    failure = failure_entries(e);
  }
  // Read after a failure too: a run that posted two messages and then failed has both posted and
  // failed set.
  outcome.posted = !importer.deliveries().empty();
  outcome.stopped = importer.stopped();
  // The summary goes first, so that messages posted before a failure are still told of. Without
  // deliveries, or without a failure, the entries are empty and nothing is written.
  write_log(target, summary_entries(importer.deliveries()));
  write_log(target, failure);
  return outcome;
}

}  // namespace run
