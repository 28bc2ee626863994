// The plain run's screens: the banner, the two closing screens, the lines of
// the message files dealt with, and the collection script kolva.bat run with
// what it prints. Each writes on the stream it is given, never on its own.
#pragma once

#include <cstdio>
#include <string>

#include "run/config.h"
#include "run/door_message.h"

namespace run {

struct CollectionPlan;  // run/interpreter.h

// Runs a command through the command interpreter, or the built-in one where
// the host has none, with everything written so far on `screen` out first.
// The host's interpreter writes on the process's own console, which
// `screen` should be; the built-in one writes on `screen`.
void run_command(const char* command, std::FILE* screen);
void clear_screen(std::FILE* screen);
// Writes kolva.bat (showing the banner on `screen` meanwhile) and runs it,
// what it prints going to `screen`; with no screen (nullptr) without the
// banner, whatever the script or its interpreter would print discarded.
// Raises "\nERROR   ERROR" when kolva.bat cannot be created. Where the
// built-in interpreter runs it, it does only what `plan` allows and notes
// there what it did (run/interpreter.h).
void run_collection(const RunConfig& config, std::FILE* screen, CollectionPlan* plan = nullptr);
// The seven lines of kolva.bat as they are written, before CR LF translation.
std::string collection_script(const RunConfig& config);
void show_banner(std::FILE* screen);
void show_no_files_screen(std::FILE* screen);
void show_completion_screen(std::FILE* screen);

// "\n %s Send to: %s %s" with control bytes of the names shown as '?'.
std::string delivery_line(const Delivery& delivery);
// "\n %s not posted, WHY: kept as %s" for a file set aside unposted.
std::string set_aside_screen_line(const Delivery& delivery);

}  // namespace run
