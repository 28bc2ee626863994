/*
 * Calls a main function inside this process with an argv built for it and two temporary files as
 * its streams, and reads both back once it has returned.
 */
#include "tests/support/main_runner.h"

#include <stdexcept>

namespace testsupport {

std::string slurp(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

MainResult run_main(MainFunction main, const char* name, const std::vector<std::string>& args) {
  std::vector<std::string> all = {name};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of all, so all must stay unchanged until main returns.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("no temporary file");
  MainResult r;
  r.status = main(static_cast<int>(all.size()), argv.data(), out, err);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace testsupport
