// The kolva program: its command line, and with no option the import in the
// current directory, which is the importer's home directory.
#include <cstdio>

#include "run/cli.h"

int main(int argc, char** argv) {
  int status = run::kolva_main(argc, argv, stdout, stderr);
  std::fflush(stdout);
  return status;
}
