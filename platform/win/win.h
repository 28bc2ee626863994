// Windows pieces of the platform layer shared between its source files.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform::win {

std::FILE* open(const char* name, const char* mode, int share, int* error);
int close(std::FILE* stream);
// The C run-time descriptor of the file beneath a stream, or -1. For a text
// stream opened for reading this is the file itself, not the stream's copy.
int stream_fd(std::FILE* stream);
// The Windows handle of that descriptor, or INVALID_HANDLE_VALUE.
void* stream_handle(std::FILE* stream);
int run_command(const char* command);

}  // namespace platform::win
