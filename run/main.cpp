// The kolva program: takes no arguments and runs the import in the current
// directory, which is the importer's home directory.
#include <cstdio>

#include "run/run.h"

int main() {
  int status = run::run();
  std::fflush(stdout);
  return status;
}
