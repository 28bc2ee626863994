// The whole run: kolva.cfg, the checks of the setup, the message files left
// in the home directory, the collection and its verification, the message
// files it brought, and the closing screen. A failure is raised after the
// screens that stand before its text; what the run shows, and whether a
// failure's text has screens before it, is the reporter's.
#include "run/importer.h"

#include <string>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/collection.h"
#include "run/interpreter.h"
#include "run/locks.h"
#include "run/message_files.h"
#include "run/screens.h"
#include "run/setup.h"
#include "run/text.h"

namespace run {

void Importer::fail_on_banner(const std::string& problem) {
  reporter_.failure_screen();
  kolva::fail_with(problem);
}

bool Importer::stopping() {
  if (options_.heed_stop && platform::ops.stop_requested()) stopped_ = true;
  return stopped_;
}

bool Importer::message_step(int counter) {
  std::optional<Delivery> posted =
      post_message_file(config_, counter, recipient_, poster_, blocks_);
  if (!posted) return false;
  if (!posted->set_aside_as.empty()) {
    // Nothing posted; the walk goes on past it.
    reporter_.set_aside(*posted);
    ++set_aside_;
    return true;
  }
  if (posted->posted.stopped) {
    stopped_ = true;
    return false;
  }
  reporter_.posted(*posted);
  deliveries_.push_back(*posted);
  delete_message_file(posted->message_name, &posted->file);
  if (const std::optional<kolva::Error>& e = posted->posted.unfinished) {
    std::string text = "Message posted but not finished: " + posted->message_name + " (number " +
                       std::to_string(posted->posted.number) + ")\n" + e->text();
    kolva::fail_with(text, e->detail(), e->status());
  }
  return true;
}

// Every sdmsg.N standing here at the start, in ascending order, whatever the
// gaps: the collection would replace them, or they would wait behind a gap
// for ever. Their lines wait for the place where delivery lines stand, and
// a failure among them gets the screen a file from the door would get.
void Importer::post_left_overs() {
  MessageFiles here = message_files_here();
  if (here.problem) fail_on_banner(*here.problem);
  DoorMessages door;
  if (std::optional<std::string> problem = list_door_messages(config_, &door))
    fail_on_banner(*problem);
  reporter_.hold_lines();
  for (int n : here.numbers) {
    std::optional<std::string> problem;
    bool waits = copy_of_door_file(config_, n, door, &problem);
    if (problem) fail_on_banner(*problem);
    if (waits) continue;
    if (stopping()) break;
    try {
      message_step(n);
    } catch (const kolva::Error&) {
      reporter_.failure_screen();
      throw;
    }
  }
}

// Without the collection: every sdmsg.N of the home directory, in ascending
// order whatever the gaps, each line printed as it is posted below the
// banner.
void Importer::post_home_files() {
  MessageFiles here = message_files_here();
  if (here.problem) fail_on_banner(*here.problem);
  reporter_.posting_screen();
  for (int n : here.numbers) {
    if (stopping()) break;
    message_step(n);
  }
}

// The files the collection brought, from the lowest number present up to
// the first missing one. Returns a problem that keeps them from being posted.
std::string Importer::post_collected() {
  MessageFiles here = message_files_here();
  if (here.problem || here.numbers.empty()) return here.problem.value_or(std::string());
  for (int counter = here.numbers.front(); counter <= 32767; ++counter) {
    if (stopping()) break;
    if (!message_step(counter)) break;
  }
  return {};
}

void Importer::finish() { reporter_.closing_screen(!deliveries_.empty() || set_aside_ != 0); }

void Importer::run() {
  platform::PathCache paths;  // DOS paths resolved once for this run, gone with it
  config_ = RunConfig{};
  recipient_ = Recipient{};
  deliveries_.clear();
  set_aside_ = 0;
  stopped_ = false;
  reporter_.begin();
  std::optional<RunConfig> config = read_config();
  if (!config) kolva::fail_about(kolva::about("kolva.cfg"), "ERROR 1ST OPEN");
  config_ = std::move(*config);
  RunLock lock(options_.heed_stop);
  if (lock.result() == RunLock::Result::stopped) {
    stopped_ = true;
    return;
  }
  if (lock.result() == RunLock::Result::busy)
    kolva::fail_about(kolva::about(".", false), "Another import is running in this directory");
  if (lock.result() == RunLock::Result::no_file)
    kolva::fail_about(kolva::about("kolva.cfg"), "ERROR 1ST OPEN");
  if (lock.result() == RunLock::Result::no_locks) fail_without_locks();
  build_sysop_name(config_);
  std::optional<std::string> problem =
      options_.collect ? setup_problem(config_) : home_setup_problem(config_);
  if (problem) fail_on_banner(*problem);
  if (!options_.collect) {
    post_home_files();
    finish();
    return;
  }
  post_left_overs();
  if (stopping()) return;  // nothing collected: the door's files stay there
  DoorLock door_lock(config_, options_.heed_stop);
  if (door_lock.result() == DoorLock::Result::stopped) {
    stopped_ = true;
    return;
  }
  if (door_lock.result() != DoorLock::Result::taken)
    fail_on_banner(door_lock.problem());
  CollectionNote note;
  CollectionPlan plan;
  problem = note_collection(config_, &note);
  choose_for_collection(&note, options_.settled);
  if (!problem) problem = room_problem(note);
  if (!problem) problem = plan_collection(config_, note, &plan);
  if (problem) fail_on_banner(*problem);
  run_collection(config_, reporter_.collection_screen(), &plan);
  bool lines = reporter_.show_held_lines();
  // Nothing of a collection that went wrong is posted: what it did move
  // stays here for the next run.
  std::vector<std::string> problems = verify_collection(config_, note, plan);
  door_lock.release();  // what the collection moved is this home's alone now
  if (problems.empty()) {
    if (std::string p = post_collected(); !p.empty()) problems.push_back(p);
  }
  if (!problems.empty()) {
    std::string text;
    for (std::size_t i = 0; i < problems.size(); ++i)
      text += (i > 0 || lines ? "\n" : "") + problems[i];
    kolva::fail_with(text);
  }
  if (stopped_) return;
  finish();
}

}  // namespace run
