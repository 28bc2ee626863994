// The built-in command interpreter: runs kolva.bat on every host, and cls
// where the host has no command interpreter (POSIX without a usable
// COMSPEC). cmd.exe's copy and del would lose door files: a slash in a
// directory taken as a switch, a file that came after the copy deleted, a
// kill between the two.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace run {

// Runs one command line the way DOS's interpreter would for the few commands
// the collection script uses: cls, echo, copy, del, rem, @, >FILE and
// >>FILE, and batch files run by name. Anything else prints "Bad command or
// file name". Console output goes to `console`. Never hands a line to a
// shell, never waits for input. Returns 0.
//
// Unlike DOS, and so that a message can never be lost: copy copies regular
// files only, follows no link, puts each copy in place whole (under a
// temporary name, synced, then renamed) and never joins several files into
// one; del with a wildcard deletes only what a copy earlier in the same
// command or script copied whole and what has not changed since, and says
// "Copy failed, not deleted: NAME" of the rest.
//
// With a collection plan, the script is the collection and may do only
// that: copy takes only the plan's files out of the door directory, each
// only while it is still the file that was noted (same name, identity, size
// and time), and only into the current directory, which is the checked home
// directory (written there by name relative to it, so a home directory
// path swapped for a link meanwhile leads nowhere else). A copy whose source
// or destination is another directory, seen by identity, copies nothing.
// del with a wildcard in the door deletes a plan file only when its content
// still equals its copy's; del of a single file deletes only in the home
// directory. What became of each file is noted in the plan.
struct CollectionPlan {
  struct Entry {
    std::string name;             // as the door lists it
    platform::FileStatus noted;   // as noted before the collection
    bool copied = false;
    std::string home_name;        // the copy's name in the home directory
    platform::FileStatus copy;    // the copy as it was put in place
    bool deleted = false;         // gone from the door, equal to its copy when deleted
    bool returned = false;        // written to as it was deleted: put back into the door
  };
  platform::FileStatus door;      // the door directory as it was checked
  platform::FileStatus home;      // the home directory: the current one
  std::vector<Entry> files;
  bool ran = false;               // the built-in interpreter ran the script
};
int interpret(const char* command, std::FILE* console, CollectionPlan* plan = nullptr);

// DOS wildcard match of a file name, ignoring ASCII case: name and extension
// are matched apart; '*' takes the rest of its part, '?' one character or
// none at the end of the part.
bool dos_match(std::string_view pattern, std::string_view name);

}  // namespace run
