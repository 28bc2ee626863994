// The whole run: kolva.cfg, the start point, the loop over sdmsg.1, sdmsg.2,
// ... up to the first missing number, and the closing screen. Returns the exit
// status rather than ending the process.
#include "run/run.h"

namespace run {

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
  clear_screen();
  if (!run_collection()) return 1;
  int counter = 1;
  for (; counter <= 32767; ++counter) {
    MessageResult result = message_step(counter);
    if (result == MessageResult::failed) return 1;
    if (result == MessageResult::no_file) break;
  }
  if (counter == 1)
    show_no_files_screen();
  else
    show_completion_screen();
  return 0;
}

}  // namespace run
