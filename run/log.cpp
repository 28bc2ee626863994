// The log lines: their time from platform::ops.local_time, their texts made
// from what the posting stored and from the failure raised. Writes only to
// the streams it is given.
#include "run/log.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/platform.h"

namespace run {
namespace {

std::string plural(std::uint32_t n, const char* one, const char* more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

// "42-45, 47": runs of consecutive numbers.
std::string number_ranges(const std::vector<Delivery>& deliveries) {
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

// The streams that failed to take a line, tried without waiting until one
// takes text again.
std::vector<std::FILE*> stalled;

}  // namespace

void write_log(std::FILE* stream, const std::string& text, std::FILE* err) {
  if (text.empty()) return;
  auto at = std::find(stalled.begin(), stalled.end(), stream);
  bool was_stalled = at != stalled.end();
  if (platform::write_log(stream, text, was_stalled ? 0 : log_wait_ms)) {
    if (was_stalled) stalled.erase(at);
    return;
  }
  if (was_stalled) return;
  stalled.push_back(stream);
  std::string reason = platform::last_failure_reason();
  if (err == nullptr || err == stream) return;
  std::string line = log_time() + " Log not written: " + console_safe(reason.c_str()) + "\n";
  // Standard error may be the same full pipe: never waited for long either.
  platform::write_log(err, line, log_wait_ms);
}

std::string set_aside_line(const Delivery& d) {
  return log_time() + " not posted " + console_safe(d.message_name.c_str()) + ", " +
         d.set_aside_why + ": kept as " + console_safe(d.set_aside_as.c_str()) + "\n";
}

std::string log_time() {
  platform::LocalTime t = platform::ops.local_time();
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text.data();
}

std::string posted_line(const Delivery& d) {
  const PostedMessage& p = d.posted;
  std::string line = log_time() + " posted " + console_safe(d.message_name.c_str()) + " to " +
                     console_safe(p.to_name.c_str()) +
                     (p.recipient_known ? " (known user)" : " (not in the user index)") +
                     " into conference " + std::to_string(p.conference) + " as number " +
                     std::to_string(p.number) + ": " + plural(p.stored_length, "byte", "bytes") +
                     (p.compressed ? ", compressed" : ", plain");
  std::uint32_t lines = std::uint32_t{p.dropped_lines} + p.unread_lines;
  std::uint32_t bytes = std::uint32_t{p.dropped_bytes} + p.unread_bytes;
  if (lines > 0 || bytes > 0)
    line += "; cut to fit: " + plural(lines, "line", "lines") + " (" +
            plural(bytes, "byte", "bytes") + ") of the file not posted";
  return line + "\n";
}

std::string summary_line(const std::vector<Delivery>& deliveries) {
  if (deliveries.empty()) return {};
  std::size_t n = deliveries.size();
  return log_time() + " posted " + plural(static_cast<std::uint32_t>(n), "message", "messages") +
         " into conference " + std::to_string(deliveries.front().posted.conference) +
         (n == 1 ? ", number " : ", numbers ") + number_ranges(deliveries) + "\n";
}

std::string failure_lines(const bbsdata::Error& error) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : error.text() + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty()) lines.push_back(console_safe(line.c_str()));
    line.clear();
  }
  if (lines.empty()) lines.emplace_back("kolva failed");
  if (!error.detail().empty()) lines.back() += " (" + console_safe(error.detail().c_str()) + ")";
  std::string time = log_time();
  std::string out;
  for (const std::string& l : lines) out += time + " " + l + "\n";
  return out;
}

ImportOutcome logged_import(Importer& importer, std::FILE* out, std::FILE* err) {
  ImportOutcome outcome;
  std::string failure;
  try {
    importer.run();
  } catch (const bbsdata::Error& e) {
    outcome.failed = true;
    outcome.status = e.status();
    failure = failure_lines(e);
  }
  outcome.posted = !importer.deliveries().empty();
  outcome.stopped = importer.stopped();
  write_log(out, summary_line(importer.deliveries()), err);
  write_log(err, failure, nullptr);
  return outcome;
}

}  // namespace run
