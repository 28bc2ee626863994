#include "tests/support/fake_platform.h"

namespace testsupport {

FakePlatform fake;

namespace {

bool fake_lock(platform::File& stream, std::uint32_t offset, std::uint32_t length) {
  ++fake.lock_attempts;
  if (fake.lock_fails_forever) return false;
  if (fake.lock_failures > 0) {
    --fake.lock_failures;
    return false;
  }
  if (!platform::real_ops().lock_range(stream, offset, length)) return false;
  fake.locks.push_back(Range{offset, length});
  return true;
}

bool fake_release(platform::File& stream, std::uint32_t offset, std::uint32_t length) {
  fake.releases.push_back(Range{offset, length});
  return platform::real_ops().release_range(stream, offset, length);
}

void fake_pause(unsigned ms) {
  ++fake.pauses;
  fake.paused_ms += ms;
}

// A wait that a stop request could end counts as a pause; none comes.
bool fake_wait_for_stop(unsigned ms) {
  fake_pause(ms);
  return false;
}

bool fake_share_check() { return fake.share; }

platform::File fake_open(const char* name, const char* mode, int share, int* error) {
  ++fake.open_attempts;
  fake.opened.emplace_back(name);
  if (fake.open_failures > 0) {
    --fake.open_failures;
    if (error != nullptr) *error = fake.open_error;
    return {};
  }
  return platform::real_ops().open(name, mode, share, error);
}

std::size_t fake_read(void* buffer, std::size_t size, std::size_t count, platform::File& stream) {
  if (fake.read_failures > 0) {
    --fake.read_failures;
    return 0;
  }
  return platform::real_ops().read(buffer, size, count, stream);
}

platform::LocalTime fake_time() {
  return fake.fixed_time ? fake.now : platform::real_ops().local_time();
}

}  // namespace

void install_fake() {
  fake = FakePlatform{};
  platform::ops.lock_range = fake_lock;
  platform::ops.release_range = fake_release;
  platform::ops.pause_ms = fake_pause;
  platform::ops.wait_for_stop = fake_wait_for_stop;
  platform::ops.share_check = fake_share_check;
  platform::ops.open = fake_open;
  platform::ops.read = fake_read;
  platform::ops.local_time = fake_time;
}

void remove_fake() {
  platform::reset_ops();
  fake = FakePlatform{};
}

HeldRange::HeldRange(const std::string& path, std::uint32_t offset, std::uint32_t length)
    : file(platform::real_ops().open(path.c_str(), "r+b", platform::share_mode_deny_none,
                                     nullptr)) {
  locked = file && platform::real_ops().lock_range(file, offset, length);
}

}  // namespace testsupport
