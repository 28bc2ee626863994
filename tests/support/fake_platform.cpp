#include "tests/support/fake_platform.h"

#include <stdexcept>

namespace testsupport {

Hooks hooks;
FakePlatform fake;

namespace {

// A new entry of the table needs its line in fake_entries.inc.
#define KOLVA_HOOK(entry) +1
constexpr std::size_t hooked_entries = 0
#include "tests/support/fake_entries.inc"
    ;
#undef KOLVA_HOOK
static_assert(sizeof(platform::Ops) == hooked_entries * sizeof(void (*)()),
              "every entry of platform::Ops has a hook");

// What the calls go to beneath the hooks: the fake's stand-ins, or the real
// calls alone.
platform::Ops below = platform::real_ops();
// Guards in force, and whether the fake lies beneath: guards may nest (two
// fixtures at once); the outermost installs and removes.
int depth = 0;
bool fake_beneath = false;

// The entry of platform::ops that asks its hook first, then the table beneath.
template <auto Entry, auto Hook, class = decltype(Entry)>
struct Through;
template <auto Entry, auto Hook, class R, class... A>
struct Through<Entry, Hook, R (*platform::Ops::*)(A...)> {
  static R call(A... a) {
    if (const auto& hook = hooks.*Hook) {
      if (auto answer = hook(a...)) {
        if constexpr (std::is_void_v<R>)
          return;
        else
          return std::move(*answer);
      }
    }
    return (below.*Entry)(a...);
  }
};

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

void install(const platform::Ops& table, bool with_fake) {
  if (depth++ > 0) {
    // Hooks over the fake and over the real calls cannot be had at once.
    if (with_fake != fake_beneath) {
      --depth;
      throw std::logic_error("the platform's hooks are in force over the other table");
    }
    return;
  }
  fake_beneath = with_fake;
  hooks = Hooks{};
  fake = FakePlatform{};
  below = table;
#define KOLVA_HOOK(entry) platform::ops.entry = Through<&platform::Ops::entry, &Hooks::entry>::call;
#include "tests/support/fake_entries.inc"
#undef KOLVA_HOOK
}

}  // namespace

void install_fake() {
  platform::Ops o = platform::real_ops();
  o.lock_range = fake_lock;
  o.release_range = fake_release;
  o.pause_ms = fake_pause;
  o.wait_for_stop = fake_wait_for_stop;
  o.share_check = fake_share_check;
  o.open = fake_open;
  o.read = fake_read;
  o.local_time = fake_time;
  install(o, true);
}

const platform::Ops& beneath() { return below; }

void install_hooks() { install(platform::real_ops(), false); }

void remove_fake() {
  if (depth > 1) {
    --depth;
    return;
  }
  depth = 0;
  platform::reset_ops();
  hooks = Hooks{};
  fake = FakePlatform{};
  below = platform::real_ops();
}

void remove_hooks() { remove_fake(); }

HeldRange::HeldRange(const std::string& path, std::uint32_t offset, std::uint32_t length)
    : file(platform::real_ops().open(path.c_str(), "r+b", platform::share_mode_deny_none,
                                     nullptr)) {
  locked = file && platform::real_ops().lock_range(file, offset, length);
}

}  // namespace testsupport
