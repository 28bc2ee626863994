// A fake for the platform calls that wait or depend on the machine: locks,
// releases, pauses, the sharing check, opens that fail, the clock. Plain data:
// countdowns, a log of calls with offsets and lengths, a pause that counts.
// Beside it, a range locked through the real calls as another program would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

struct Range {
  std::uint32_t offset;
  std::uint32_t length;
  bool operator==(const Range&) const = default;
};

struct FakePlatform {
  bool share = true;              // what the sharing check answers
  int lock_failures = 0;          // fail the next N lock attempts
  bool lock_fails_forever = false;
  int open_failures = 0;          // fail the next N opens with `open_error`
  int read_failures = 0;          // the next N reads move nothing
  int open_error = platform::error_sharing_violation;
  bool fixed_time = false;
  platform::LocalTime now{};

  // What happened.
  std::vector<Range> locks;       // successful locks, in order
  std::vector<Range> releases;
  int lock_attempts = 0;
  int pauses = 0;
  unsigned paused_ms = 0;
  int open_attempts = 0;
  std::vector<std::string> opened;  // names of every open attempt
};

extern FakePlatform fake;

// Installs the fake into platform::ops (locks and releases are logged and
// then passed to the real calls, so enforcement stays real; reads go to the
// real calls unless told to fail).
void install_fake();
// Puts back the real table and forgets what the fake saw.
void remove_fake();

// Another open of a file with a range locked, through the real calls, as a
// second program (another node or importer) holds it while it lives.
struct HeldRange {
  HeldRange(const std::string& path, std::uint32_t offset, std::uint32_t length = 1);
  platform::File file;
  bool locked = false;  // whether the lock was got
};

// An RAII guard for a test: installs on construction, removes on destruction.
struct FakeGuard {
  FakeGuard() { install_fake(); }
  ~FakeGuard() { remove_fake(); }
  FakeGuard(const FakeGuard&) = delete;
  FakeGuard& operator=(const FakeGuard&) = delete;
};

}  // namespace testsupport
