// The built-in command interpreter: runs kolva.bat on every host, and cls
// where the host has no command interpreter (POSIX without a usable
// COMSPEC). cmd.exe's copy and del would lose door files: a slash in a
// directory taken as a switch, a file that came after the copy deleted, a
// kill between the two.
#pragma once

#include <cstdio>
#include <string_view>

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
int interpret(const char* command, std::FILE* console);

// DOS wildcard match of a file name, ignoring ASCII case: name and extension
// are matched apart; '*' takes the rest of its part, '?' one character or
// none at the end of the part.
bool dos_match(std::string_view pattern, std::string_view name);

}  // namespace run
