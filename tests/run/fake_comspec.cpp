// A stand-in for COMSPEC in the end-to-end tests: appends its arguments,
// joined by '|', as one line to the file named by FAKE_COMSPEC_LOG.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("FAKE_COMSPEC_LOG");
  if (log == nullptr) return 2;
  std::FILE* f = std::fopen(log, "a");
  if (f == nullptr) return 2;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? "|" : "", argv[i]);
  std::fputc('\n', f);
  std::fclose(f);
  return 0;
}
