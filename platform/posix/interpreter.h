// The built-in command interpreter used on POSIX when COMSPEC names none.
#pragma once

#include <cstdio>
#include <string_view>

namespace platform::posix {

// Runs one command line the way DOS's interpreter would for the few commands
// the importer's scripts use: cls, echo, copy, del, rem, @, >FILE and >>FILE,
// and batch files run by name. Anything else prints "Bad command or file
// name". Console output goes to `console`. Never hands a line to a shell.
// Returns 0.
int interpret(const char* command, std::FILE* console);

// DOS wildcard match of a file name, ignoring ASCII case: name and extension
// are matched apart; '*' takes the rest of its part, '?' one character or
// none at the end of the part.
bool dos_match(std::string_view pattern, std::string_view name);

}  // namespace platform::posix
