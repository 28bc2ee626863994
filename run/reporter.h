// What an import shows of its work, apart from the work itself. The Importer
// says what happened (a file posted or set aside, the collection under way, a
// failure coming); a Reporter turns it into the plain run's screens or into
// log lines. It writes only on the streams it was given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/door_message.h"
#include "run/log.h"

namespace run {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // A run begins: nothing held from an earlier one is shown.
  virtual void begin() = 0;
  // The screen the lines of the files posted stand under.
  virtual void posting_screen() = 0;
  // The lines of the files dealt with from here on wait for the place
  // where the collection's screen shows them (show_held_lines).
  virtual void hold_lines() = 0;
  // A message file posted; one set aside without a recipient.
  virtual void posted(const Delivery& delivery) = 0;
  virtual void set_aside(const Delivery& delivery) = 0;
  // A waiting file that a run cut short had posted as `number`, deleted
  // now; a journal that could not be used, and why.
  virtual void settled(const std::string& name, std::int32_t number) = 0;
  virtual void journal_ignored(const std::string& why) = 0;
  // The screen the collection script runs on, ready for it: the stream its
  // commands show their output on, or nullptr where nothing is shown.
  virtual std::FILE* collection_screen() = 0;
  // Shows the lines held and holds no more. True when there were any: a
  // text shown next begins on a line of its own.
  virtual bool show_held_lines() = 0;
  // What stands before the text of a failure that ends the run (the text
  // itself is the caller's to show).
  virtual void failure_screen() = 0;
  // The closing screen of a run that ran to its end; `any` when a message
  // file was posted or set aside.
  virtual void closing_screen(bool any) = 0;
};

// The plain run's screens on `screen` (the console: the host's cls writes
// on the process's own): the banner above the lines of the files, the
// collection's banner and output, the closing screens.
class ScreenReporter : public Reporter {
 public:
  explicit ScreenReporter(std::FILE* screen) : screen_(screen) {}
  void begin() override;
  void posting_screen() override;
  void hold_lines() override { holding_ = true; }
  void posted(const Delivery& delivery) override;
  void set_aside(const Delivery& delivery) override;
  void settled(const std::string& name, std::int32_t number) override;
  void journal_ignored(const std::string& why) override;
  std::FILE* collection_screen() override;
  bool show_held_lines() override;
  void failure_screen() override;
  void closing_screen(bool any) override;

 private:
  void line(const std::string& text);

  std::FILE* screen_;
  bool holding_ = false;
  std::string held_;
};

// A quiet run: no screens, nothing of the collection script, one log line on
// `target` for each file posted or set aside, as it happens.
class LogReporter : public Reporter {
 public:
  explicit LogReporter(const LogTarget& target) : target_(target) {}
  void begin() override {}
  void posting_screen() override {}
  void hold_lines() override {}
  void posted(const Delivery& delivery) override;
  void set_aside(const Delivery& delivery) override;
  void settled(const std::string& name, std::int32_t number) override;
  void journal_ignored(const std::string& why) override;
  std::FILE* collection_screen() override { return nullptr; }
  bool show_held_lines() override { return false; }
  void failure_screen() override {}
  void closing_screen(bool) override {}

 private:
  LogTarget target_;
};

}  // namespace run
