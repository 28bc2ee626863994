// Shared pieces of the reliability tests: a sample tree with its importer
// configuration, programs run with a time limit, and `tbmsg check` on a
// tree. (Snapshots of a tree and the texts a base holds: tests/run.)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/sample/tree.h"

namespace testsupport {

using sample::Bytes;

// The standard sample BBS under root/TRIBBS, the importer's home root/KOLVA
// with "bob SMITH C:\KOLVA C:\DOOR 1" in kolva.cfg, and an empty root/DOOR.
void lay_out(const std::string& root);

struct Outcome {
  int status = -1;         // exit status; -1 when it did not exit by itself
  bool timed_out = false;  // killed by its time limit
  std::string out;         // standard output
  std::string err;         // standard error
};

// Runs `argv` in root/KOLVA with C: on root and no COMSPEC, so the built-in
// interpreter collects. The process is killed after `seconds`. Safe to call
// from several threads at once.
Outcome run_in_tree(const std::string& root, const std::vector<std::string>& argv,
                    unsigned seconds = 300);

struct Check {
  int status = -1;
  std::string json;
  bool has(const std::string& kind) const;
};
// `tbmsg --json check` in root/KOLVA.
Check tbmsg_check(const std::string& root);

}  // namespace testsupport
