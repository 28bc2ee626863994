// The two reporters: the plain run's screens, and the log lines of a quiet
// run and of the watcher.
#include "run/reporter.h"

#include "run/screens.h"

namespace run {

void ScreenReporter::begin() {
  holding_ = false;
  held_.clear();
}

void ScreenReporter::line(const std::string& text) {
  if (holding_)
    held_ += text;
  else
    std::fputs(text.c_str(), screen_);
}

void ScreenReporter::posting_screen() {
  clear_screen(screen_);
  show_banner(screen_);
}

void ScreenReporter::posted(const Delivery& delivery) { line(delivery_line(delivery)); }

void ScreenReporter::set_aside(const Delivery& delivery) { line(set_aside_screen_line(delivery)); }

void ScreenReporter::settled(const std::string& name, std::int32_t number) {
  line("\n " + settled_text(name, number));
}

void ScreenReporter::journal_ignored(const std::string& why) {
  line("\n " + journal_ignored_text(why));
}

std::FILE* ScreenReporter::collection_screen() {
  clear_screen(screen_);
  return screen_;
}

bool ScreenReporter::show_held_lines() {
  bool any = !held_.empty();
  std::fputs(held_.c_str(), screen_);
  held_.clear();
  holding_ = false;
  return any;
}

// Cleared, the banner, then the lines of the files posted so far: the text
// stands where "Working..." would.
void ScreenReporter::failure_screen() {
  holding_ = false;
  clear_screen(screen_);
  show_banner(screen_);
  std::fputs(held_.c_str(), screen_);
  held_.clear();
}

void ScreenReporter::closing_screen(bool any) {
  if (any)
    show_completion_screen(screen_);
  else
    show_no_files_screen(screen_);
}

void LogReporter::posted(const Delivery& delivery) { write_log(target_, {posted_entry(delivery)}); }

void LogReporter::set_aside(const Delivery& delivery) {
  write_log(target_, {set_aside_entry(delivery)});
}

void LogReporter::settled(const std::string& name, std::int32_t number) {
  write_log(target_, {{Priority::info, settled_text(name, number)}});
}

void LogReporter::journal_ignored(const std::string& why) {
  write_log(target_, {{Priority::info, journal_ignored_text(why)}});
}

}  // namespace run
