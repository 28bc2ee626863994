// The whole run: kolva.cfg, the checks of the setup, the message files left
// in the home directory, the collection and its verification, the message
// files it brought, and the closing screen. Returns the exit status rather
// than ending the process.
#include "run/run.h"

#include <cstdarg>
#include <string>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace run {
namespace {

// The screen of a run that cannot go on: cleared, the banner, the delivery
// lines of the left-overs posted so far, then the text where "Working..."
// would stand.
void show_failure_head() {
  clear_screen();
  show_banner();
  std::fputs(state.deferred_lines.c_str(), stdout);
  state.deferred_lines.clear();
}

int fail_on_banner(const std::string& text) {
  show_failure_head();
  std::fputs(text.c_str(), stdout);
  return 1;
}

// While the left-overs are posted, a fatal report gets the same screen as it
// would for a file that came from the door.
bbsdata::ErrorHook outer_hook = nullptr;

void left_over_failed(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  bbsdata::ErrorHook report = outer_hook;
  bbsdata::error_hook = report;
  show_failure_head();
  report("%s", text);
}

struct LeftOverScreen {
  LeftOverScreen() {
    outer_hook = bbsdata::error_hook;
    bbsdata::error_hook = left_over_failed;
  }
  ~LeftOverScreen() { bbsdata::error_hook = outer_hook; }
  LeftOverScreen(const LeftOverScreen&) = delete;
  LeftOverScreen& operator=(const LeftOverScreen&) = delete;
};

// Every sdmsg.N standing here at the start, in ascending order, whatever the
// gaps: the collection would replace them, or they would wait behind a gap
// for ever. Their lines wait for the place where delivery lines stand.
// Returns the exit status when the run cannot go on, else -1.
int post_left_overs(int* posted) {
  MessageFiles here = message_files_here();
  if (!here.problem.empty()) return fail_on_banner(here.problem);
  DoorMessages door;
  if (std::string problem = list_door_messages(&door); !problem.empty())
    return fail_on_banner(problem);
  LeftOverScreen screen;
  state.defer_delivery = true;
  for (int n : here.numbers) {
    std::string problem;
    bool waits = copy_of_door_file(n, door, &problem);
    if (!problem.empty()) {
      state.defer_delivery = false;
      return fail_on_banner(problem);
    }
    if (!waits && message_step(n) == MessageResult::posted) ++*posted;
  }
  state.defer_delivery = false;
  return -1;
}

// The files the collection brought, from the lowest number present up to
// the first missing one. Returns a problem that keeps them from being posted.
std::string post_collected(int* posted) {
  MessageFiles here = message_files_here();
  if (!here.problem.empty() || here.numbers.empty()) return here.problem;
  for (int counter = here.numbers.front(); counter <= 32767; ++counter) {
    if (message_step(counter) != MessageResult::posted) break;
    ++*posted;
  }
  return {};
}

}  // namespace

int run() {
  if (!read_config()) {
    std::fputs("ERROR 1ST OPEN", stdout);
    return 1;
  }
  switch (take_run_lock()) {
    case RunLock::taken:
      break;
    case RunLock::busy:
      std::fputs("Another import is running in this directory", stdout);
      return 1;
    case RunLock::no_file:
      std::fputs("ERROR 1ST OPEN", stdout);
      return 1;
  }
  build_sysop_name();
  if (std::string problem = setup_problem(); !problem.empty()) return fail_on_banner(problem);
  int posted = 0;
  if (int status = post_left_overs(&posted); status >= 0) return status;
  CollectionNote note;
  std::string problem = note_collection(&note);
  if (problem.empty()) problem = room_problem(note);
  if (!problem.empty()) return fail_on_banner(problem);
  clear_screen();
  if (!run_collection()) return 1;
  bool lines = !state.deferred_lines.empty();
  std::fputs(state.deferred_lines.c_str(), stdout);
  state.deferred_lines.clear();
  // Nothing of a collection that went wrong is posted: what it did move
  // stays here for the next run.
  std::vector<std::string> problems = verify_collection(note);
  if (problems.empty()) {
    if (std::string p = post_collected(&posted); !p.empty()) problems.push_back(p);
  }
  if (!problems.empty()) {
    for (std::size_t i = 0; i < problems.size(); ++i)
      std::fputs(((i > 0 || lines ? "\n" : "") + problems[i]).c_str(), stdout);
    return 1;
  }
  if (posted == 0)
    show_no_files_screen();
  else
    show_completion_screen();
  return 0;
}

void reset_process() {
  platform::close_all_streams();
  bbsdata::reset_files();
  bbsdata::reset_conference();
  bbsdata::reset_users();
  shareio::share_installed = 0;
  reset_state();
}

}  // namespace run
