// Runs a piece of a test in a forked child with its standard output caught,
// for code that ends the process (the default error reporter, exit handlers).
#pragma once

#include <functional>
#include <string>

namespace testsupport {

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;       // everything the child wrote to standard output
};

// The child runs `body` and then exits with status 0, unless `body` ends it.
ChildResult run_in_child(const std::function<void()>& body);

}  // namespace testsupport
