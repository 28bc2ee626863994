// Shared pieces of the reliability tests: a sample tree with its importer
// configuration, programs run with a time limit, a snapshot of every file of
// a tree, the message texts a base holds, and `tbmsg check` on a tree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/sample/tree.h"

namespace reliability {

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
                    unsigned seconds = 60);

// Every regular file under root, by relative path: its bytes, or for a file
// over 16 MB its size only (a marker, so that a change of size still shows).
using Snapshot = std::map<std::string, Bytes>;
Snapshot snapshot(const std::string& root);
// The paths whose content differs between two snapshots, or that are in one
// only.
std::vector<std::string> changed(const Snapshot& before, const Snapshot& after);

// The plain texts of conference 1 as its headers lead to them (compressed
// entries expanded), in record order. An entry that cannot be read gives "?".
std::vector<std::string> posted_texts(const std::string& root);

struct Check {
  int status = -1;
  std::string json;
  bool has(const std::string& kind) const;
};
// `tbmsg --json check` in root/KOLVA.
Check tbmsg_check(const std::string& root);

}  // namespace reliability
