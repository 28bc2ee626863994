// The whole run: kolva.cfg, the start point, the loop over sdmsg.1, sdmsg.2,
// ... up to the first missing number, and the closing screen. Returns the exit
// status rather than ending the process.
#include "run/run.h"

#include <cctype>
#include <string>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace run {
namespace {

// Posts sdmsg.first, sdmsg.first+1, ... up to the first missing number.
MessageResult post_from(int first, int* posted) {
  for (int counter = first; counter <= 32767; ++counter) {
    MessageResult result = message_step(counter);
    if (result != MessageResult::posted) return result;
    ++*posted;
  }
  return MessageResult::no_file;
}

}  // namespace

int lowest_message_file() {
  int lowest = 0;
  for (const std::string& name : platform::list_directory(".")) {
    if (name.size() < 7 || name.size() > 11) continue;
    bool prefix = true;
    for (std::size_t i = 0; i < 6; ++i)
      prefix = prefix && std::tolower(static_cast<unsigned char>(name[i])) == "sdmsg."[i];
    if (!prefix || name[6] < '1' || name[6] > '9') continue;  // sdmsg.N has no leading zero
    int n = 0;
    std::size_t i = 6;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) n = n * 10 + (name[i] - '0');
    if (i != name.size() || n > 32767) continue;
    if (lowest == 0 || n < lowest) lowest = n;
  }
  return lowest;
}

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
  // Message files that a run cut short left here would be replaced by the
  // door's files of the same names, or wait for ever behind a gap: they are
  // posted before the collection, and their lines shown where the run shows
  // them.
  int posted = 0;
  if (int first = lowest_message_file(); first > 0) {
    state.defer_delivery = true;
    MessageResult result = post_from(first, &posted);
    state.defer_delivery = false;
    if (result == MessageResult::failed) return 1;
  }
  clear_screen();
  if (!run_collection()) return 1;
  std::fputs(state.deferred_lines.c_str(), stdout);
  state.deferred_lines.clear();
  if (post_from(1, &posted) == MessageResult::failed) return 1;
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
