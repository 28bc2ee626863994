// The tree the tests of kolva left unattended run in: the sample's standard
// TriBBS system, the importer's home directory and a door, with kolva.cfg;
// and the door's messages they drop into it. Header-only; the watch soak
// benchmark runs in it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bbs_image.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_tree.h"
#include "tools/sample/tree.h"

namespace testsupport {

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// Messages in conference 1 of sample::standard_bbs() before any import; the
// first new one is numbered 42.
constexpr std::size_t messages_before = 3;
constexpr std::int32_t first_new_number = 42;

// A fresh temporary tree, removed with everything in it when the object
// goes: TRIBBS (the BBS), KOLVA (the home directory: SYSDAT2.DAT, NODE.DAT,
// kolva.cfg) and DOOR.
class Tree {
 public:
  Tree() {
    sample::Bbs bbs = sample::standard_bbs();
    if (on_windows) bbs.main_directory = testsupport::native_path(at("TRIBBS"));
    testsupport::write_tree(root(), bbs);
    write_config();
  }
  const std::string& root() const { return temp_.path(); }
  std::string at(const std::string& relative) const { return temp_.at(relative); }
  std::string home(const std::string& name = "") const { return at("KOLVA/" + name); }
  std::string door(const std::string& name = "") const { return at("DOOR/" + name); }
  // kolva.cfg naming the tree's KOLVA and DOOR as the host reaches them.
  void write_config() const {
    // Windows has no drive to make up for the tree: the directories are
    // named from the home directory.
    testsupport::write_file(home("kolva.cfg"), std::string(on_windows ? "bob SMITH ..\\KOLVA ..\\DOOR 1\r\n"
                                                                      : "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n"));
  }
  // The environment a run in this tree needs (POSIX: drive C: on the root,
  // no COMSPEC, so the built-in interpreter clears the screen too).
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const {
    if (on_windows) return {};
    return {{"DOS_DRIVE_C", root()}, {"COMSPEC", std::nullopt}};
  }

 private:
  testsupport::TempTree temp_;
};

// The messages imported into conference 1 of the tree, past those it began
// with, and what is wrong with the base.
inline testsupport::Base read_base(const Tree& tree) { return testsupport::read_base(tree.root(), messages_before); }

// A message of the door's kind that no other message has: "PLAYERn x",
// then its lines.
inline std::string message_text(int n, int lines = 2) {
  std::string text = "PLAYER" + std::to_string(n) + " x\r\n";
  for (int i = 1; i <= lines; ++i)
    text += "message " + std::to_string(n) + ", line " + std::to_string(i) + " of the game\r\n";
  return text;
}

}  // namespace testsupport
