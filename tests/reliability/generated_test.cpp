// A seeded generator over the import check of the run's fuzz target, so
// that every build of the suite (g++ included) puts a few hundred made-up
// configurations and message files through the whole run. The seed is
// printed; KOLVA_SEED repeats one. The check aborts on a finding, naming it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/import_check.h"

namespace {

using Random = std::mt19937;

std::size_t pick(Random& r, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(r); }

std::string any_bytes(Random& r, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(pick(r, 256));
  return s;
}

// A word of the kind a configuration or a name may hold.
std::string word(Random& r) {
  static const std::vector<std::string> words = {
      "bob",   "SMITH", "mary-ann", "o'BRIEN", "JOHN", "smith", "x",     "\x01\x7f",
      "\xe9t\xe9", "C:\\KOLVA", "C:\\DOOR", "1",   "2",   "0",    "-1",  "3",
      "65536", "+2",  "2x",  "abc",   "0000000000000000000001"};
  if (pick(r, 8) == 0) return std::string(1 + pick(r, 40), static_cast<char>('a' + pick(r, 26)));
  return words[pick(r, words.size())];
}

std::string separator(Random& r) {
  static const std::vector<std::string> gaps = {" ", "  ", "\t", "\r\n", "\n", " \r\n "};
  return gaps[pick(r, gaps.size())];
}

std::string config(Random& r) {
  switch (pick(r, 6)) {
    case 0:
      return "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n";
    case 1:
      return "bob SMITH C:\\KOLVA C:\\DOOR 2\r\n";
    case 2:
      return any_bytes(r, pick(r, 40));
    default: {
      std::string s;
      std::size_t n = 3 + pick(r, 4);
      for (std::size_t i = 0; i < n; ++i) s += word(r) + separator(r);
      return s;
    }
  }
}

std::string line(Random& r) {
  switch (pick(r, 10)) {
    case 0:
      return "";
    case 1:
      return std::string(200 + pick(r, 400), 'y');
    case 2:
      return any_bytes(r, pick(r, 60));
    case 3:
      return std::string("mid\x1a") + "after";
    case 4:
      return std::string("nul\0byte", 8);
    default: {
      std::string s;
      std::size_t n = 1 + pick(r, 8);
      for (std::size_t i = 0; i < n; ++i) s += word(r) + " ";
      return s;
    }
  }
}

std::string message(Random& r) {
  std::string s = word(r) + separator(r) + word(r) + "\r\n";
  if (pick(r, 10) == 0) return any_bytes(r, pick(r, 3000));
  std::size_t lines = pick(r, 10) == 0 ? 150 + pick(r, 100) : pick(r, 12);
  for (std::size_t i = 0; i < lines; ++i) s += line(r) + (pick(r, 3) == 0 ? "\n" : "\r\n");
  return s;
}

TEST(Generated, HundredsOfMadeUpRunsPostWhatTheRulesSay) {
  const char* given = std::getenv("KOLVA_SEED");
  std::uint32_t seed = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                        : std::random_device{}();
  std::printf("seed %u (KOLVA_SEED=%u repeats it)\n", seed, seed);
  std::fflush(stdout);
  Random r(seed);
  const int inputs = 300;
  for (int i = 0; i < inputs; ++i) {
    std::string input = config(r);
    std::size_t files = pick(r, 5);
    for (std::size_t f = 0; f < files; ++f) input += "\n=====\n" + message(r);
    testsupport::import_and_check(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  std::printf("generated runs: %d\n", inputs);
}

}  // namespace
