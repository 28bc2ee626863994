// Hooks on the platform's table of operations, and a fake beneath them for
// the calls that wait or depend on the machine.
//
// Hooks: for every entry of platform::ops a std::function, called before the
// call itself with the call's arguments. It answers with a result, which
// stands for the call's (a failure, or what the hook got from the real call
// itself), or with std::nullopt, and the call goes on. A hook may count,
// fail, delay or let every call through; it holds its state in what it
// captures, so a test keeps that state in its own variables. A guard
// (HookGuard, FakeGuard) puts the hooks in and takes them all out again.
//
// The fake: locks, releases, pauses, the sharing check, opens that fail, the
// clock. Plain data: countdowns, a log of calls with offsets and lengths, a
// pause that counts. FakeGuard puts it beneath the hooks, HookGuard the real
// calls alone. Beside them, a range locked through the real calls as another
// program would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

// What a hook answers for an entry that returns nothing: std::monostate{}
// ends the call there, std::nullopt lets it go on.
template <class R>
using Answer = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class Entry>
struct HookOf;
template <class R, class... A>
struct HookOf<R (*)(A...)> {
  using type = std::function<std::optional<Answer<R>>(A...)>;
};
// The hook of an entry, by the entry's type: Hook<decltype(platform::Ops::open)>.
template <class Entry>
using Hook = typename HookOf<Entry>::type;

// One hook per entry of platform::Ops, named as the entry; empty lets every
// call through.
struct Hooks {
#define KOLVA_HOOK(entry) Hook<decltype(platform::Ops::entry)> entry;
#include "tests/support/fake_entries.inc"
#undef KOLVA_HOOK
};

// The hooks in force; a guard empties them when it comes and when it goes.
extern Hooks hooks;
// The table beneath the hooks (the fake's, or the real calls), for a hook
// that makes the call itself to look at its result.
const platform::Ops& beneath();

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

// What the fake does and saw while a FakeGuard is in force.
extern FakePlatform fake;

// Puts the hooks, all empty, into platform::ops over the fake (locks and
// releases are logged and then passed to the real calls, so enforcement
// stays real; reads go to the real calls unless told to fail).
void install_fake();
// Puts the hooks, all empty, into platform::ops over the real calls.
void install_hooks();
// Puts back the real table and forgets the hooks and what the fake saw;
// the two are one. Installs nest (two fixtures at once): the removal that
// matches the first install puts the table back; until then one fake and
// one set of hooks serve them all.
void remove_fake();
void remove_hooks();

// Another open of a file with a range locked, through the real calls, as a
// second program (another node or importer) holds it while it lives.
struct HeldRange {
  HeldRange(const std::string& path, std::uint32_t offset, std::uint32_t length = 1);
  platform::File file;
  bool locked = false;  // whether the lock was got
};

// RAII guards for a test: install on construction, remove on destruction.
struct FakeGuard {
  FakeGuard() { install_fake(); }
  ~FakeGuard() { remove_fake(); }
  FakeGuard(const FakeGuard&) = delete;
  FakeGuard& operator=(const FakeGuard&) = delete;
};
struct HookGuard {
  HookGuard() { install_hooks(); }
  ~HookGuard() { remove_hooks(); }
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;
};

}  // namespace testsupport
