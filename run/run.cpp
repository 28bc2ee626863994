// The whole run: kolva.cfg, the checks of the setup, the message files left
// in the home directory, the collection and its verification, the message
// files it brought, and the closing screen. A failure is raised after the
// screens that stand before its text.
#include <string>

#include "bbsdata/error.h"
#include "platform/platform.h"
#include "run/run.h"

namespace run {

// The screen of a run that cannot go on: cleared, the banner, the delivery
// lines of the left-overs posted so far, then the text where "Working..."
// would stand.
void Importer::show_failure_head() {
  clear_screen();
  show_banner();
  std::fputs(deferred_lines_.c_str(), stdout);
  deferred_lines_.clear();
}

void Importer::fail_on_banner(const std::string& problem) {
  defer_delivery_ = false;
  show_failure_head();
  throw bbsdata::Error(problem);
}

bool Importer::message_step(int counter) {
  std::optional<Delivery> posted = post_message_file(config_, counter, recipient_, blocks_);
  if (!posted) return false;
  std::string line = delivery_line(*posted);
  if (defer_delivery_)
    deferred_lines_ += line;
  else
    std::fputs(line.c_str(), stdout);
  deliveries_.push_back(*posted);
  delete_message_file(posted->message_name);
  return true;
}

// Every sdmsg.N standing here at the start, in ascending order, whatever the
// gaps: the collection would replace them, or they would wait behind a gap
// for ever. Their lines wait for the place where delivery lines stand, and
// a failure among them gets the screen a file from the door would get.
void Importer::post_left_overs() {
  MessageFiles here = message_files_here();
  if (!here.problem.empty()) fail_on_banner(here.problem);
  DoorMessages door;
  if (std::string problem = list_door_messages(config_, &door); !problem.empty())
    fail_on_banner(problem);
  defer_delivery_ = true;
  for (int n : here.numbers) {
    std::string problem;
    bool waits = copy_of_door_file(config_, n, door, &problem);
    if (!problem.empty()) fail_on_banner(problem);
    if (waits) continue;
    try {
      message_step(n);
    } catch (const bbsdata::Error&) {
      defer_delivery_ = false;
      show_failure_head();
      throw;
    }
  }
  defer_delivery_ = false;
}

// The files the collection brought, from the lowest number present up to
// the first missing one. Returns a problem that keeps them from being posted.
std::string Importer::post_collected() {
  MessageFiles here = message_files_here();
  if (!here.problem.empty() || here.numbers.empty()) return here.problem;
  for (int counter = here.numbers.front(); counter <= 32767; ++counter)
    if (!message_step(counter)) break;
  return {};
}

void Importer::run() {
  config_ = RunConfig{};
  recipient_ = Recipient{};
  deliveries_.clear();
  defer_delivery_ = false;
  deferred_lines_.clear();
  std::optional<RunConfig> config = read_config();
  if (!config) bbsdata::fail("ERROR 1ST OPEN");
  config_ = std::move(*config);
  RunLock lock;
  if (lock.result() == RunLock::Result::busy)
    bbsdata::fail("Another import is running in this directory");
  if (lock.result() == RunLock::Result::no_file) bbsdata::fail("ERROR 1ST OPEN");
  build_sysop_name(config_);
  if (std::string problem = setup_problem(config_); !problem.empty()) fail_on_banner(problem);
  post_left_overs();
  CollectionNote note;
  std::string problem = note_collection(config_, &note);
  if (problem.empty()) problem = room_problem(note);
  if (!problem.empty()) fail_on_banner(problem);
  clear_screen();
  run_collection(config_);
  bool lines = !deferred_lines_.empty();
  std::fputs(deferred_lines_.c_str(), stdout);
  deferred_lines_.clear();
  // Nothing of a collection that went wrong is posted: what it did move
  // stays here for the next run.
  std::vector<std::string> problems = verify_collection(config_, note);
  if (problems.empty()) {
    if (std::string p = post_collected(); !p.empty()) problems.push_back(p);
  }
  if (!problems.empty()) {
    std::string text;
    for (std::size_t i = 0; i < problems.size(); ++i)
      text += (i > 0 || lines ? "\n" : "") + problems[i];
    throw bbsdata::Error(text);
  }
  if (deliveries_.empty())
    show_no_files_screen();
  else
    show_completion_screen();
}

}  // namespace run
