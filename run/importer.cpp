// The whole run: kolva.cfg, the checks of the setup, the message files left
// in the home directory, the collection and its verification, the message
// files it brought, and the closing screen. A failure is raised after the
// screens that stand before its text; what the run shows, and whether a
// failure's text has screens before it, is the reporter's.
#include "run/importer.h"

#include <algorithm>
#include <optional>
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

// Reads sdmsg.<counter> into the batch, posting the batch first when it is
// full; a file set aside is shown after the files before it. False when
// there is no such file.
bool Importer::message_step(int counter) {
  std::optional<ReadMessage> read;
  try {
    read = read_message_file(config_, counter, recipient_, blocks_);
  } catch (const kolva::Error&) {
    post_batch();  // the files read before it are posted all the same
    throw;
  }
  if (!read) return false;
  if (!read->aside_suffix.empty()) {
    // Nothing posted; the walk goes on past it, its line after those of the
    // files before it, and only once they are posted.
    post_batch();
    if (stopped_) return false;
    set_aside_message_file(*read);
    reporter_.set_aside(read->delivery);
    ++set_aside_;
    return true;
  }
  batch_bytes_ += read->message.body_length;
  batch_.push_back(std::move(*read));
  if (batch_.size() >= std::min(options_.batch_limit, journal_capacity) ||
      batch_bytes_ >= batch_byte_limit)
    post_batch();
  return !stopped_;
}

// Posts the batch, shows and deletes each file stored, then lets the
// poster forget the batch. A message stored but not finished ends the run
// once its file is deleted.
void Importer::post_batch() {
  while (!batch_.empty()) {
    std::vector<Message> messages;
    for (const ReadMessage& r : batch_) messages.push_back(r.message);
    BatchResult result = poster_.post_batch(messages);
    if (result.stopped) {
      stopped_ = true;
      break;
    }
    std::size_t stored = std::min(result.stored.size(), batch_.size());
    std::vector<std::string> names;
    std::vector<const platform::FileStatus*> files;
    for (std::size_t i = 0; i < stored; ++i) {
      names.push_back(batch_[i].delivery.message_name);
      files.push_back(&batch_[i].delivery.file);
    }
    std::vector<char> left = delete_message_files(names, files);
    // Each message stored but not finished is named, then what kept it so.
    // A file that stays is said once every file deleted has its line.
    std::string unfinished;
    std::optional<kolva::Error> why;
    std::optional<kolva::Error> stays;
    for (std::size_t i = 0; i < stored; ++i) {
      Delivery& d = batch_[i].delivery;
      d.posted = std::move(result.stored[i]);
      reporter_.posted(d);
      deliveries_.push_back(d);
      try {
        if (left[i] != 0) delete_message_file(d.message_name, &d.file);
      } catch (const kolva::Error& e) {
        if (!stays) stays = e;
      }
      if (!d.posted.unfinished) continue;
      unfinished += "Message posted but not finished: " + d.message_name + " (number " +
                    std::to_string(d.posted.number) + ")\n";
      if (!why) why = d.posted.unfinished;
    }
    batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(stored));
    if (stays) kolva::fail_with(stays->text(), stays->detail(), stays->status());
    if (why) kolva::fail_with(unfinished + why->text(), why->detail(), why->status());
    if (const std::optional<kolva::Error>& e = result.failed)
      kolva::fail_with(e->text(), e->detail(), e->status());
    // The deletions on the disk before the journal that vouches for them goes.
    platform::ops.sync_directory(platform::host_path(".").c_str());
    poster_.batch_done();
  }
  batch_.clear();
  batch_bytes_ = 0;
}

// The files a run cut short stored but did not delete: deleted now, each
// shown with its number, before anything is posted again.
void Importer::settle_journal() {
  Settlement settlement = poster_.settle();
  if (!settlement.ignored.empty()) reporter_.journal_ignored(settlement.ignored);
  for (const SettledFile& f : settlement.files) {
    reporter_.settled(f.name, f.number);
    delete_message_file(f.name, &f.file);
  }
  if (!settlement.files.empty()) platform::ops.sync_directory(platform::host_path(".").c_str());
  if (settlement.found) poster_.settled();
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
  // A failure among them gets the screen a file from the door would get.
  auto shown = [this](auto&& step) {
    try {
      step();
    } catch (const kolva::Error&) {
      batch_.clear();
      reporter_.failure_screen();
      throw;
    }
  };
  shown([&] { settle_journal(); });
  for (int n : here.numbers) {
    std::optional<std::string> problem;
    bool waits = copy_of_door_file(config_, n, door, &problem);
    if (problem) {
      shown([&] { post_batch(); });
      fail_on_banner(*problem);
    }
    if (waits) continue;
    if (stopping()) break;
    shown([&] { message_step(n); });
  }
  // Posted and deleted before the collection brings files of these names.
  shown([&] { post_batch(); });
}

// Without the collection: every sdmsg.N of the home directory, in ascending
// order whatever the gaps, each line printed as it is posted below the
// banner.
void Importer::post_home_files() {
  MessageFiles here = message_files_here();
  if (here.problem) fail_on_banner(*here.problem);
  reporter_.posting_screen();
  settle_journal();
  for (int n : here.numbers) {
    if (stopping()) break;
    message_step(n);
  }
  post_batch();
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
  post_batch();
  return {};
}

void Importer::finish() { reporter_.closing_screen(!deliveries_.empty() || set_aside_ != 0); }

void Importer::run() {
  platform::PathCache paths;  // DOS paths resolved once for this run, gone with it
  config_ = RunConfig{};
  recipient_ = Recipient{};
  deliveries_.clear();
  set_aside_ = 0;
  batch_.clear();
  batch_bytes_ = 0;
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
