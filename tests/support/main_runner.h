// A program's main run in-process: what a command line makes of it, with the
// text it writes to the streams it is given caught.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct MainResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The shape of kolva_main and tbmsg_main.
using MainFunction = int (*)(int argc, char** argv, std::FILE* out, std::FILE* err);

// Everything written to `f` from its start; closes it.
std::string slurp(std::FILE* f);

// `main` with `args` after the program's name, its two streams caught in
// temporary files.
MainResult run_main(MainFunction main, const char* name, const std::vector<std::string>& args);

}  // namespace testsupport
