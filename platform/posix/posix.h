// POSIX pieces of the platform layer shared between its source files.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform::posix {

std::FILE* open(const char* name, const char* mode, int share, int* error);
int close(std::FILE* stream);
bool lock_range(std::FILE* stream, std::uint32_t offset, std::uint32_t length);
bool release_range(std::FILE* stream, std::uint32_t offset, std::uint32_t length);
// The descriptor beneath a stream, or -1.
int stream_fd(std::FILE* stream);
// True when the stream was opened for reading only.
bool stream_read_only(std::FILE* stream);
int run_command(const char* command);

}  // namespace platform::posix
