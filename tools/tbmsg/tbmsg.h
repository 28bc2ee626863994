// tbmsg, the sysop's look at a TriBBS message base: list a conference, read
// its messages, check the base for damage. It never writes a BBS file.
#pragma once

#include <cstdio>

namespace tbmsg {

// Exit statuses.
constexpr int exit_ok = 0;          // done; check found the base sound
constexpr int exit_found = 1;       // check found a fault; read found nothing (whole)
constexpr int exit_unreadable = 2;  // the base cannot be read, or the command line is wrong

// The whole program: results on `out`, errors on `err`. Returns the exit
// status; never ends the process.
int tbmsg_main(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace tbmsg
