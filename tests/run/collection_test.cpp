// The collection end to end, one table: each way a sysop's setup or a run
// goes wrong around kolva.bat, with the real kolva (or the fault harness) in
// a real tree. After every case the invariant: no message file disappears
// unless its whole message is posted or stands in a file of the home
// directory; no message is posted twice, nor while its original is still in
// the door; nothing is posted that is not a message whole; a setup that
// cannot work ends with status 1 and its text under the banner before
// kolva.bat is written, and changes nothing. Most cases then run kolva once
// more, as the sysop would after mending what the case broke, and every
// message must be posted exactly once, with no message file left.
//
// kolva's own interpreter runs kolva.bat on both hosts. On Windows kolva.cfg
// names the tree's root "..\" (no drive letter can be made up for it), and
// the cases about POSIX only say why they are skipped. Kills at every change
// of the collection follow the table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "run/locks.h"
#include "tests/support/body_rule.h"
#include "tests/support/bbs_image.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif
#ifndef KOLVA_HARNESS
#error "KOLVA_HARNESS must name the fault harness"
#endif
#ifndef FAKE_COMSPEC
#error "FAKE_COMSPEC must name the stand-in command interpreter"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::string banner = testsupport::banner_screen;
const std::string standard_cfg = "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n";
constexpr std::size_t messages_before = 3;  // in conference 1 of the standard BBS

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

bool is_root() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// kolva.cfg and the texts name the tree's root "C:\"; on Windows it is "..\",
// seen from the home directory.
std::string for_host(std::string text) {
  if (!on_windows) return text;
  for (std::size_t at; (at = text.find("C:\\")) != std::string::npos;) text.replace(at, 3, "..\\");
  return text;
}

// A message of the door's kind, unlike every other.
std::string message(int n) {
  return "PLAYER" + std::to_string(n) + " x\r\nmessage " + std::to_string(n) + " of the game\r\n";
}

// What a case's setup and checks work on.
struct Site {
  std::string root;
  std::vector<std::string> not_messages{};  // files that hold no message of their own
  std::vector<std::string> late{};          // messages that come while kolva runs
  std::vector<std::string> outside{};       // made outside the tree, removed with it
  bool mounted = false;
  std::vector<std::shared_ptr<void>> holders{};  // locks another import holds meanwhile

  std::string at(const std::string& rel) const { return root + "/" + rel; }
  void put(const std::string& rel, const std::string& text) const {
    testsupport::write_file(at(rel), text);
  }
  // As an earlier run left it: an hour older than what the door has now.
  void older(const std::string& rel) const {
    fs::last_write_time(at(rel), fs::last_write_time(at(rel)) - std::chrono::hours(1));
  }
  void door_messages(int from, int to) const {
    for (int n = from; n <= to; ++n) put("DOOR/sdmsg." + std::to_string(n), message(n));
  }
  // The home directory on a file system of its own, of `kb` KiB.
  void mount_home(int kb) {
#ifdef _WIN32
    (void)kb;
    ADD_FAILURE() << "no tmpfs on Windows";
#else
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(at("KOLVA")))
      files.emplace_back(e.path().filename().string(), testsupport::read_text(e.path().string()));
    std::string size = "size=" + std::to_string(kb) + "k";
    ASSERT_EQ(::mount("tmpfs", at("KOLVA").c_str(), "tmpfs", 0, size.c_str()), 0);
    mounted = true;
    for (const auto& [name, text] : files) put("KOLVA/" + name, text);
#endif
  }
  // The home directory on an ext2 image, whose inodes of 128 bytes keep
  // whole seconds only, as FAT keeps two (the kernel has no vfat).
  void mount_home_whole_seconds() {
#ifndef _WIN32
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(at("KOLVA")))
      files.emplace_back(e.path().filename().string(), testsupport::read_text(e.path().string()));
    std::string image = at("home.img");
    std::string make = "truncate -s 8M " + image + " && mkfs.ext2 -q -I 128 " + image;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_EQ(std::system(("mount -o loop " + image + " " + at("KOLVA")).c_str()), 0);
    mounted = true;
    for (const auto& [name, text] : files) put("KOLVA/" + name, text);
#endif
  }
  // The home directory back on the tree's own file system, its files kept.
  void unmount_home() {
    if (!mounted) return;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(at("KOLVA")))
      if (e.is_regular_file())
        files.emplace_back(e.path().filename().string(), testsupport::read_text(e.path().string()));
#ifndef _WIN32
    ::umount2(at("KOLVA").c_str(), MNT_DETACH);
#endif
    mounted = false;
    for (const auto& [name, text] : files) put("KOLVA/" + name, text);
  }
  // The tree as the user nobody may use it: the home directory open to all.
  void for_nobody() const {
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(at("KOLVA"), fs::perms::all);
  }
  // Another program's lock on the bytes, held until release_locks.
  void hold(const std::string& rel, std::int64_t offset, std::int64_t length) {
#ifdef _WIN32
    (void)rel, (void)offset, (void)length;
    ADD_FAILURE() << "locks are held with F_OFD_SETLK";
#else
    int fd = ::open(at(rel).c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    ASSERT_TRUE(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0) << rel;
    held.push_back(fd);
#endif
  }
  void release_locks() {
#ifndef _WIN32
    for (int fd : held) ::close(fd);
#endif
    held.clear();
  }
  std::vector<int> held{};
  ~Site() {
    release_locks();
#ifndef _WIN32
    if (mounted) ::umount2(at("KOLVA").c_str(), MNT_DETACH);
#endif
    std::error_code ec;
    for (const std::string& path : outside) fs::remove_all(path, ec);
  }
  // kolva.cfg saved as an editor saves it: a new file renamed over the old.
  void replace_config() const {
    std::string text = testsupport::read_text(at("KOLVA/kolva.cfg"));
    put("KOLVA/kolva.cfg.new", text);
    fs::rename(at("KOLVA/kolva.cfg.new"), at("KOLVA/kolva.cfg"));
  }
};

using Step = std::function<void(Site&)>;

struct Case {
  std::string name{};
  const char* posix_only = nullptr;  // why it cannot run on Windows
  bool root = false;                 // mounts a file system or runs as another user
  std::string cfg = standard_cfg;
  Step setup{};
  std::vector<std::string> options{};  // for the fault harness; none: the real kolva
  Env env{};
  bool as_nobody = false;
  bool read_only_tmp = false;  // runs where /tmp cannot be written (a mount namespace)
  int status = 0;
  std::string says{};    // in the output; for a refusal, what follows the banner
  bool refused = false;  // ends before kolva.bat is written, changing nothing
  bool recovers = true;  // a plain run afterwards posts every message once
  Step fix{};            // what the sysop mends before that run
  Step check{};          // more checks of the case
  Step undo{};           // what the sysop puts back at once after the run (a swapped directory)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// A name the door gives a message file: sdmsg.* in any case.
bool is_sdmsg(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.rfind("sdmsg.", 0) == 0;
}

// The messages standing in the home and door directories before the run.
std::vector<std::string> messages_in(const Site& s) {
  std::vector<std::string> texts = s.late;
  for (const char* dir : {"KOLVA", "DOOR"})
    for (const auto& e : fs::directory_iterator(s.at(dir))) {
      std::string name = e.path().filename().string();
      std::string rel = std::string(dir) + "/" + name;
      if (!is_sdmsg(name) || !e.is_regular_file() || e.is_symlink()) continue;
      if (std::find(s.not_messages.begin(), s.not_messages.end(), rel) != s.not_messages.end())
        continue;
      texts.push_back(testsupport::read_text(e.path().string()));
    }
  return texts;
}

// Whether a regular file of the directory holds the text whole; with
// `message_files`, only a file kolva would post.
bool stands_in(const Site& s, const char* dir, const std::string& text, bool message_files) {
  for (const auto& e : fs::directory_iterator(s.at(dir))) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string name = e.path().filename().string();
    if (message_files && (!is_sdmsg(name) || name.find('.', 6) != std::string::npos))
      continue;
    if (testsupport::read_text(e.path().string()) == text) return true;
  }
  return false;
}

// The invariant; with `final`, also every message posted and none waiting.
std::vector<std::string> invariant_problems(const Site& s, const std::vector<std::string>& texts,
                                            bool final) {
  std::vector<std::string> problems;
  std::vector<std::string> posted = testsupport::posted_texts(s.root);
  if (posted.size() < messages_before) return {"the base lost its messages"};
  posted.erase(posted.begin(), posted.begin() + messages_before);
  for (const std::string& p : posted)
    if (std::none_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return testsupport::posted_body(t) == p; }))
      problems.push_back("posted what is no message whole: \"" + p + "\"");
  for (const std::string& t : texts) {
    auto n = std::count(posted.begin(), posted.end(), testsupport::posted_body(t));
    std::string what = "\"" + t.substr(0, t.find('\r')) + "\"";
    bool in_door = stands_in(s, "DOOR", t, false);
    if (n > 1) problems.push_back(what + " posted " + std::to_string(n) + " times");
    if (n > 0 && in_door) problems.push_back(what + " posted while still in the door");
    if (n > 0 && stands_in(s, "KOLVA", t, true))
      problems.push_back(what + " posted and still waiting to be posted again");
    if (n == 0 && !in_door && !stands_in(s, "KOLVA", t, false)) problems.push_back(what + " lost");
    if (final && n != 1) problems.push_back(what + " not posted once in the end");
  }
  if (final)
    for (const char* dir : {"KOLVA", "DOOR"})
      for (const auto& e : fs::directory_iterator(s.at(dir)))
        if (std::string rel = std::string(dir) + "/" + e.path().filename().string();
            is_sdmsg(e.path().filename().string()) &&
            std::find(s.not_messages.begin(), s.not_messages.end(), rel) == s.not_messages.end())
          problems.push_back(rel + " is left");
  return problems;
}

// kolva (or the fault harness for a case's options) in the home directory;
// with `check`, kolva --check; with `errors_apart`, standard error goes to
// ran.err instead of ran.out.
testsupport::Ran run_kolva(const Site& s, const Case* c, bool check = false, bool errors_apart = false) {
  testsupport::Launch l;
  l.program = KOLVA_PROGRAM;
  if (check) l.args = {"--check"};
  l.dir = s.at("KOLVA");
  l.seconds = 300;
  l.env = {{"FAKE_COMSPEC_LOG", testsupport::native_path(s.at("comspec.log"))}};
  if (!on_windows) {
    l.env.emplace_back("DOS_DRIVE_C", s.root);
    l.env.emplace_back("COMSPEC", std::nullopt);
  }
  if (c != nullptr) {
    if (!c->options.empty()) {
      l.program = KOLVA_HARNESS;
      l.args = {"--no-pause"};
      // "@PATH" names a path in the tree.
      for (const std::string& o : c->options)
        l.args.push_back(o[0] == '@' ? s.at(o.substr(1)) : o);
      if (check) l.args.push_back("--check");
    }
    l.env.insert(l.env.end(), c->env.begin(), c->env.end());
    l.as_nobody = c->as_nobody;
    if (c->read_only_tmp) {
      // The tree a mount of its own, still writable, under a /tmp that is not.
      std::vector<std::string> args = {
          "-m", "/bin/sh", "-c",
          "mount --bind \"$0\" \"$0\" && mount --rbind /tmp /tmp && "
          "mount -o remount,bind,ro /tmp && ! touch /tmp/kolva-probe 2>/dev/null && exec \"$@\"",
          s.root, l.program};
      args.insert(args.end(), l.args.begin(), l.args.end());
      l.program = "/usr/bin/unshare";
      l.args = args;
    }
  }
  testsupport::Ran ran = testsupport::launch(l, s.at("stdout.txt"), errors_apart ? s.at("stderr.txt") : "");
  ran.out.erase(std::remove(ran.out.begin(), ran.out.end(), '\r'), ran.out.end());
  return ran;
}

// The sample BBS, the case's kolva.cfg and its setup in the site's tree.
void lay_out_case(const Case& c, Site& s) {
  sample::Bbs bbs = sample::standard_bbs();
  if (on_windows) bbs.main_directory = testsupport::native_path(s.root) + "\\TRIBBS";
  testsupport::write_tree(s.root, bbs);
  s.put("KOLVA/kolva.cfg", for_host(c.cfg));
  if (c.setup) c.setup(s);
}

class Collection : public ::testing::TestWithParam<Case> {};

TEST_P(Collection, KeepsEveryMessage) {
  const Case& c = GetParam();
  if (on_windows && c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
  if (c.root && !is_root()) GTEST_SKIP() << "needs root: it mounts a file system or uses a second user";
  testsupport::TempTree tree;
  Site s{tree.path()};
  lay_out_case(c, s);
  if (HasFatalFailure()) return;
  std::vector<std::string> texts = messages_in(s);
  testsupport::Snapshot before = testsupport::snapshot(s.root);

  testsupport::Ran ran = run_kolva(s, &c);
  EXPECT_FALSE(ran.timed_out);
  int status = c.status;
  std::string says = for_host(c.says);
  EXPECT_EQ(ran.status, status) << ran.out;
  if (c.refused) {
    std::size_t at = ran.out.rfind(banner);
    ASSERT_NE(at, std::string::npos) << ran.out;
    std::string tail = ran.out.substr(at + banner.size());
    EXPECT_TRUE(tail.rfind(says, 0) == 0 && tail.find('\n') == std::string::npos)
        << "after the banner: " << tail;
    for (const std::string& path : testsupport::changed(before, testsupport::snapshot(s.root)))
      if (path != "stdout.txt" && path != "comspec.log") ADD_FAILURE() << path << " changed";
  } else if (!says.empty()) {
    EXPECT_NE(ran.out.find(says), std::string::npos) << ran.out;
  }
  if (status == 0) {
    EXPECT_TRUE(ran.out.find("Kolva Compete!!") != std::string::npos ||
                ran.out.find("No Sdmsg.* Files Found.") != std::string::npos)
        << ran.out;
  }
  if (c.undo) c.undo(s);
  for (const std::string& p : invariant_problems(s, texts, false)) ADD_FAILURE() << p;
  if (c.check) c.check(s);

  if (!c.recovers) return;
  if (c.fix) c.fix(s);
  testsupport::Ran after = run_kolva(s, nullptr);
  EXPECT_EQ(after.status, 0) << "the run after: " << after.out;
  for (const std::string& p : invariant_problems(s, texts, true)) ADD_FAILURE() << "after: " << p;
}

const char* const no_links = "symbolic links need privileges on Windows";
// Cases that came with cmd.exe still running kolva.bat on Windows, not yet
// tried there with kolva's own interpreter.
const char* const builtin = "not yet tried on Windows with kolva's own interpreter";
const char* const drives = "drive letters are real on Windows: nothing maps them";
const std::string five_words =
    "kolva.cfg needs five words (first and last name, home and door directory, conference "
    "number); it has ";

// The sender of the last message posted.
std::string last_sender(const Site& s) {
  sample::Bytes ptr = sample::read_bytes(s.at("TRIBBS/MWORK/M0001.PTR"));
  return ptr.size() < 239 ? "" : std::string(reinterpret_cast<const char*>(&ptr[ptr.size() - 239 + 15]));
}

std::vector<Case> cases() {
  std::vector<Case> all = {
      // --- setups that cannot work --------------------------------------------
      {.name = "NoHomeDirectory",
       .cfg = "bob SMITH C:\\NOHOME C:\\DOOR 1",
       .setup = [](Site& s) { s.door_messages(1, 2); },
       .status = 1, .says = "Home directory not found: C:\\NOHOME", .refused = true, .recovers = false},
      {.name = "HomeIsAnotherDirectory",
       .cfg = "bob SMITH C:\\OTHER C:\\DOOR 1",
       .setup = [](Site& s) { testsupport::make_dir(s.at("OTHER")); s.door_messages(1, 2); },
       .status = 1, .says = "Home directory is not the current directory: C:\\OTHER", .refused = true,
       .recovers = false},
      {.name = "HomeLongerThan19Characters",
       .cfg = "bob SMITH C:\\DOSBox\\C\\DOORS\\KOLVA C:\\DOOR 1",
       .setup = [](Site& s) { s.door_messages(1, 2); },
       .status = 1, .says = "Home directory longer than 19 characters: C:\\DOSBox\\C\\DOORS\\KOLVA",
       .refused = true, .recovers = false},
      {.name = "DoorMisspelt",
       .cfg = "bob SMITH C:\\KOLVA C:\\DOR 1",
       .setup = [](Site& s) { s.door_messages(1, 2); },
       .status = 1, .says = "Door directory not found: C:\\DOR", .refused = true, .recovers = false},
      {.name = "DoorLongerThan19CharactersWouldBeCutToAnother",
       .cfg = "bob SMITH C:\\KOLVA C:\\DOORS\\TILEBURY\\GAME1 1",
       .setup = [](Site& s) {
         fs::create_directories(s.at("DOORS/TILEBURY/GAME1"));
         s.put("DOORS/TILEBURY/GAME1/sdmsg.1", message(1));
       },
       .status = 1, .says = "Door directory longer than 19 characters: C:\\DOORS\\TILEBURY\\GAME1",
       .refused = true, .recovers = false},
      {.name = "DriveCNotMapped", .posix_only = drives,
       .setup = [](Site& s) { s.door_messages(1, 2); },
       .env = {{"DOS_DRIVE_C", std::nullopt}},
       .status = 1, .says = "Home directory is on a drive that is not mapped, set DOS_DRIVE_C: C:\\KOLVA",
       .refused = true},
      {.name = "EmptyConfiguration", .cfg = "",
       .setup = [](Site& s) { s.door_messages(1, 1); },
       .status = 1, .says = five_words + "0", .refused = true, .recovers = false},
      {.name = "CommentLineAtTheTopOfTheConfiguration",
       .cfg = "; Tilebury importer\r\nbob SMITH C:\\KOLVA C:\\DOOR 1\r\n",
       .setup = [](Site& s) { s.door_messages(1, 1); },
       .status = 1, .says = "Conference number in kolva.cfg is not a number: SMITH", .refused = true,
       .recovers = false},
      {.name = "RedirectionInTheHomeDirectory",
       .cfg = "bob SMITH C:\\VICTIM>C: C:\\DOOR 1",
       .setup = [](Site& s) { testsupport::make_dir(s.at("VICTIM")); s.door_messages(1, 1); },
       .status = 1,
       .says = "Home directory holds a character the command interpreter takes as an operator: "
               "C:\\VICTIM>C:",
       .refused = true, .recovers = false},
      {.name = "OperatorsNeverReachComspec",
       .cfg = "bob SMITH C:\\KOLVA C:\\DOOR&del 1",
       .setup = [](Site& s) { s.door_messages(1, 1); },
       .env = {{"COMSPEC", testsupport::native_path(FAKE_COMSPEC)}},
       .status = 1,
       .says = "Door directory holds a character the command interpreter takes as an operator: "
               "C:\\DOOR&del",
       .refused = true, .recovers = false,
       .check = [](Site& s) {
         std::string log = testsupport::read_text(s.at("comspec.log"));
         EXPECT_EQ(log.find("kolva.bat"), std::string::npos) << log;
       }},
      {.name = "PercentSignsInTheDoorDirectory",
       .cfg = "bob SMITH C:\\KOLVA C:\\%DOOR% 1",
       .setup = [](Site& s) { s.door_messages(1, 1); },
       .status = 1,
       .says = "Door directory holds a character the command interpreter takes as an operator: "
               "C:\\%DOOR%",
       .refused = true, .recovers = false},
      {.name = "DoorIsTheHomeDirectory",
       .cfg = "bob SMITH C:\\KOLVA C:\\kolva 1",
       .setup = [](Site& s) { s.door_messages(1, 1); },
       .status = 1, .says = "Door directory is the home directory: C:\\kolva", .refused = true,
       .recovers = false},
      {.name = "DoorThatKolvaMayNotDeleteIn", .posix_only = "a second user and POSIX permissions",
       .root = true,
       .setup = [](Site& s) { s.door_messages(1, 2); s.for_nobody(); },
       .as_nobody = true,
       .status = 1, .says = "Door directory does not let kolva delete files: C:\\DOOR", .refused = true,
       .check = [](Site& s) {
         std::string out = testsupport::read_text(s.at("stdout.txt"));
         EXPECT_NE(out.find("C:\\DOOR (looked in " + s.root + "/DOOR; DOS_DRIVE_C=" + s.root +
                            "; kolva runs as nobody (uid 65534))"),
                   std::string::npos) << out;
       }},
      {.name = "HomeThatKolvaMayNotChange", .posix_only = "a second user and POSIX permissions",
       .root = true,
       .setup = [](Site& s) {
         s.door_messages(1, 1);
         s.for_nobody();
         fs::permissions(s.at("KOLVA"), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
       },
       .as_nobody = true,
       .status = 1, .says = "Home directory does not let kolva create and delete files: C:\\KOLVA",
       .refused = true, .recovers = false,
       .check = [](Site& s) {
         std::string out = testsupport::read_text(s.at("stdout.txt"));
         EXPECT_NE(out.find("kolva runs as nobody (uid 65534))"), std::string::npos) << out;
       }},
      {.name = "HomeDiskTooSmallForTheDoorsFiles", .posix_only = "mounts a tmpfs", .root = true,
       .setup = [](Site& s) {
         s.mount_home(256);
         for (int n = 1; n <= 10; ++n)
           s.put("DOOR/sdmsg." + std::to_string(n), message(n) + std::string(50000, 'x') + "\r\n");
       },
       .status = 1, .says = "Not enough room in the home directory for the door's files: ",
       .refused = true, .fix = [](Site& s) { s.unmount_home(); }},
      {.name = "TooLittleFreeSpaceAsThePlatformTellsIt",
       .setup = [](Site& s) { s.door_messages(1, 3); },
       .options = {"--free-space", "1000"},
       .status = 1,
       .says = "Not enough room in the home directory for the door's files: 77824 bytes needed, "
               "1000 free",
       .refused = true},
      {.name = "DirectoryNamedSdmsg1InTheHome",
       .setup = [](Site& s) { testsupport::make_dir(s.at("KOLVA/sdmsg.1")); s.door_messages(1, 2); },
       .status = 1, .says = "Message file is not a regular file: sdmsg.1", .refused = true,
       .fix = [](Site& s) { fs::remove(s.at("KOLVA/sdmsg.1")); }},
      {.name = "FifoNamedSdmsg1InTheHome", .posix_only = "no FIFOs on Windows",
       .setup = [](Site& s) {
#ifndef _WIN32
         ASSERT_EQ(::mkfifo(s.at("KOLVA/sdmsg.1").c_str(), 0600), 0);
#endif
         s.door_messages(1, 1);
       },
       .status = 1, .says = "Message file is not a regular file: sdmsg.1", .refused = true,
       .fix = [](Site& s) { fs::remove(s.at("KOLVA/sdmsg.1")); }},
      {.name = "DanglingLinkInTheHome", .posix_only = no_links,
       .setup = [](Site& s) {
         testsupport::make_dir(s.at("OUTSIDE"));
         fs::create_symlink(s.at("OUTSIDE/planted"), s.at("KOLVA/sdmsg.2"));
         s.door_messages(1, 2);
       },
       .status = 1, .says = "Message file is not a regular file: sdmsg.2", .refused = true,
       .fix = [](Site& s) { fs::remove(s.at("KOLVA/sdmsg.2")); },
       .check = [](Site& s) { EXPECT_FALSE(fs::exists(s.at("OUTSIDE/planted"))); }},
      {.name = "DoorFileLinkingToAnotherFile", .posix_only = no_links,
       .setup = [](Site& s) {
         s.put("SECRET.TXT", "SYSOP secret\r\nnot for the board\r\n");
         fs::create_symlink(s.at("SECRET.TXT"), s.at("DOOR/sdmsg.1"));
         s.door_messages(2, 2);
       },
       .status = 1, .says = "Message file is not a regular file: C:\\DOOR\\sdmsg.1", .refused = true,
       .fix = [](Site& s) { fs::remove(s.at("DOOR/sdmsg.1")); }},
      {.name = "HomeDirectoryCannotBeListed",
       .setup = [](Site& s) { s.put("KOLVA/sdmsg.4", message(4)); s.door_messages(1, 1); },
       .options = {"--deny-list", "."},
       .status = 1, .says = "Unable to list the home directory", .refused = true},
      {.name = "LeftOverFailsToPostWithoutSysdat1",
       .setup = [](Site& s) {
         s.put("KOLVA/sdmsg.1", message(1));
         fs::remove(s.at("TRIBBS/SYSDAT1.DAT"));
       },
       .status = 1, .says = "Unable to open: SYSDAT1.DAT", .refused = true,
       .fix = [](Site& s) {
         sample::write_bytes(s.at("TRIBBS/SYSDAT1.DAT"), sample::sysdat1_image(sample::standard_bbs()));
       }},

      // --- runs around which things go wrong ----------------------------------
      {.name = "ByteOrderMarkBeforeTheSysopsName",
       .cfg = "\xEF\xBB\xBF" "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n",
       .setup = [](Site& s) { s.door_messages(1, 1); },
       .says = "\n sdmsg.1 Send to: PLAYER1 x",
       .check = [](Site& s) { EXPECT_EQ(last_sender(s), "Bob Smith"); }},
      {.name = "LeftOversBeyondASecondGap",
       .setup = [](Site& s) {
         s.put("KOLVA/sdmsg.3", message(3));
         s.put("KOLVA/sdmsg.5", message(5));
         s.older("KOLVA/sdmsg.3");
         s.older("KOLVA/sdmsg.5");
         s.put("DOOR/sdmsg.1", message(11));
         s.put("DOOR/sdmsg.5", message(15));
       },
       .says = "\n sdmsg.3 Send to: PLAYER3 x\n sdmsg.5 Send to: PLAYER5 x\n sdmsg.1 Send to: PLAYER11 x"},
      {.name = "DoorNumberingFromSdmsg2",
       .setup = [](Site& s) { s.door_messages(2, 3); },
       .says = "\n sdmsg.2 Send to: PLAYER2 x\n sdmsg.3 Send to: PLAYER3 x"},
      {.name = "ProgramNamedKolvaInTheHome",
       .setup = [](Site& s) { s.put("KOLVA/kolva", "\x7f" "ELF the program itself"); s.door_messages(1, 2); },
       .says = "\n sdmsg.2 Send to: PLAYER2 x",
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::read_text(s.at("KOLVA/kolva")), "\x7f" "ELF the program itself");
       }},
      {.name = "EmptyCopyLeftByAKillDuringTheCopy",
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         s.older("DOOR/sdmsg.1");
         s.put("KOLVA/sdmsg.1", "");
         s.not_messages = {"KOLVA/sdmsg.1"};
       },
       .says = "\n sdmsg.1 Send to: PLAYER1 x\n sdmsg.2 Send to: PLAYER2 x"},
      {.name = "WholeCopyLeftByAKillBeforeTheDelete",
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         s.older("DOOR/sdmsg.1");
         fs::copy_file(s.at("DOOR/sdmsg.1"), s.at("KOLVA/sdmsg.1"));
         s.not_messages = {"KOLVA/sdmsg.1"};
       },
       .says = "\n sdmsg.1 Send to: PLAYER1 x\n sdmsg.2 Send to: PLAYER2 x"},
      // A COMSPEC that moves nothing: it only clears the screen.
      {.name = "ComspecNeverRunsTheScript",
       .setup = [](Site& s) { s.door_messages(1, 1); },
       .env = {{"COMSPEC", testsupport::native_path(FAKE_COMSPEC)}},
       .says = "\n sdmsg.1 Send to: PLAYER1 x",
       .check = [](Site& s) {
         std::string log = testsupport::read_text(s.at("comspec.log"));
         EXPECT_EQ(log.find("kolva.bat"), std::string::npos) << log;
         EXPECT_NE(log.find("cls"), std::string::npos) << log;
       }},
      // cmd.exe took "/DOOR\sdmsg.*" for a switch: its copy copied nothing
      // and its del deleted the door's files.
      {.name = "SlashesInTheDirectories",
       .cfg = "bob SMITH . ../DOOR 1\r\n",
       .setup = [](Site& s) { s.door_messages(1, 3); },
       .says = "\n sdmsg.3 Send to: PLAYER3 x"},
      {.name = "SlashesAfterTheDrive", .posix_only = drives,
       .cfg = "bob SMITH C:/KOLVA C:/DOOR 1\r\n",
       .setup = [](Site& s) { s.door_messages(1, 2); },
       .says = "\n sdmsg.2 Send to: PLAYER2 x"},
      // A host path: its leading slash is the root directory, no switch.
      {.name = "DoorGivenAsAnAbsoluteHostPath", .posix_only = "a POSIX path from the root",
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         std::string near = "/tmp/kd-XXXXXX";
#ifndef _WIN32
         ASSERT_NE(::mkdtemp(near.data()), nullptr);
#endif
         s.outside.push_back(near);
         fs::create_directory_symlink(s.at("DOOR"), near + "/D");
         s.put("KOLVA/kolva.cfg", "bob SMITH C:\\KOLVA " + near + "/D 1\r\n");
       },
       .says = "\n sdmsg.2 Send to: PLAYER2 x"},
      {.name = "ReadOnlyDoorFile",
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         fs::permissions(s.at("DOOR/sdmsg.2"), fs::perms::owner_read | fs::perms::group_read |
                                                   fs::perms::others_read);
       },
       .says = "\n sdmsg.2 Send to: PLAYER2 x",
       .check = [](Site& s) { EXPECT_FALSE(fs::exists(s.at("DOOR/sdmsg.2"))); }},
      {.name = "LeftOverThatCannotBeOpened",
       .setup = [](Site& s) {
         s.put("KOLVA/sdmsg.1", message(1));
         s.put("KOLVA/sdmsg.3", message(3));
         s.door_messages(12, 12);
       },
       .options = {"--deny-open", "sdmsg.3"},
       .status = 1, .says = "\n sdmsg.1 Send to: PLAYER1 xUnable to open: SDMSG.3"},
      {.name = "BbsOnAnUnmappedDrive", .posix_only = drives,
       .setup = [](Site& s) {
         sample::Bbs bbs = sample::standard_bbs();
         bbs.main_directory = "D:\\TRIBBS";
         sample::write_bytes(s.at("KOLVA/SYSDAT2.DAT"), sample::sysdat2_image(bbs));
         s.door_messages(1, 1);
       },
       .env = {{"DOS_DRIVE_D", std::nullopt}},
       .status = 1,
       .says = "BBS directory in SYSDAT2.DAT is on a drive that is not mapped, set DOS_DRIVE_D: D:\\TRIBBS",
       .fix = [](Site& s) {
         sample::write_bytes(s.at("KOLVA/SYSDAT2.DAT"), sample::sysdat2_image(sample::standard_bbs()));
       }},
      {.name = "BbsOnAnUnmappedDriveWithNothingToPost", .posix_only = drives,
       .setup = [](Site& s) {
         sample::Bbs bbs = sample::standard_bbs();
         bbs.main_directory = "D:\\TRIBBS";
         sample::write_bytes(s.at("KOLVA/SYSDAT2.DAT"), sample::sysdat2_image(bbs));
       },
       .env = {{"DOS_DRIVE_D", std::nullopt}},
       .says = "No Sdmsg.* Files Found."},

      {.name = "FilesWithoutARecipientAreSetAsideAndTheRestPosted",
       .setup = [](Site& s) {
         s.door_messages(1, 4);
         s.put("DOOR/sdmsg.2", "");
         s.put("DOOR/sdmsg.3", "mary\r\nhello world\r\n");
         s.not_messages = {"DOOR/sdmsg.2", "DOOR/sdmsg.3"};
       },
       .says = "\n sdmsg.1 Send to: PLAYER1 x"
               "\n sdmsg.2 not posted, it is empty: kept as sdmsg.2.empty"
               "\n sdmsg.3 not posted, its name line holds one name: kept as sdmsg.3.noname"
               "\n sdmsg.4 Send to: PLAYER4 x",
       .fix = [](Site& s) {
         // The sysop has read them.
         fs::remove(s.at("KOLVA/sdmsg.2.empty"));
         fs::remove(s.at("KOLVA/sdmsg.3.noname"));
       },
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::read_text(s.at("KOLVA/sdmsg.2.empty")), "");
         EXPECT_EQ(testsupport::read_text(s.at("KOLVA/sdmsg.3.noname")), "mary\r\nhello world\r\n");
         EXPECT_EQ(testsupport::posted_texts(s.root).size(), messages_before + 2);
       }},
      {.name = "LinkPutInPlaceOfAMessageWhileItWaitsForThePostingLock", .posix_only = no_links,
       .setup = [](Site& s) {
         s.put("SECRET.TXT", "ROOT only\r\nnot for the board\r\n");
         s.put("KOLVA/sdmsg.1", message(1));
       },
       .options = {"--link-on-open", "MCONF.DAT", "@KOLVA/sdmsg.1", "@SECRET.TXT"},
       // What was opened is posted; the link is left, and named.
       .status = 1, .says = "\n sdmsg.1 Send to: PLAYER1 x\nMessage file is not a regular file: sdmsg.1",
       .fix = [](Site& s) { fs::remove(s.at("KOLVA/sdmsg.1")); },
       .check = [](Site& s) {
         // Never followed, never deleted in the place of what was posted.
         EXPECT_TRUE(fs::is_symlink(s.at("KOLVA/sdmsg.1")));
         EXPECT_EQ(testsupport::read_text(s.at("SECRET.TXT")), "ROOT only\r\nnot for the board\r\n");
       }},
      {.name = "MissingMconfIsNotMadeByTheRunThatFails",
       .setup = [](Site& s) {
         s.put("KOLVA/sdmsg.1", message(1));
         fs::remove(s.at("TRIBBS/MWORK/MCONF.DAT"));
       },
       .status = 1, .says = "Unable to open: MCONF.DAT", .refused = true,
       .fix = [](Site& s) {
         sample::write_bytes(s.at("TRIBBS/MWORK/MCONF.DAT"), sample::mconf_image(sample::standard_bbs()));
       }},
      {.name = "MissingUserIndexIsNotMadeByTheRunThatFails",
       .setup = [](Site& s) {
         s.put("KOLVA/sdmsg.1", message(1));
         fs::remove(s.at("TRIBBS/MWORK/USERS.IDX"));
       },
       .status = 1, .says = "Unable to open: USERS.IDX", .refused = true,
       .fix = [](Site& s) {
         sample::write_bytes(s.at("TRIBBS/MWORK/USERS.IDX"), sample::index_image(sample::standard_bbs(), false));
       }},
      {.name = "OnlyTheFilesThePostingWritesAreMade",
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         for (const char* name : {"USERS.DAT", "USERS.SUP", "FAREA.DAT"})
           fs::remove(s.at("TRIBBS/MWORK/"s + name));
       },
       .says = "\n sdmsg.1 Send to: PLAYER1 x\n sdmsg.2 Send to: PLAYER2 x",
       .check = [](Site& s) {
         for (const char* name : {"USERS.DAT", "USERS.SUP", "FAREA.DAT"})
           EXPECT_FALSE(fs::exists(s.at("TRIBBS/MWORK/"s + name))) << name << " was made";
       }},
      {.name = "MessagesWhoseCountersWaitInVainArePostedOnceAndDeleted",
       .posix_only = "the other program's lock is taken with F_OFD_SETLK",
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         s.hold("TRIBBS/MWORK/USERS.DAT", 0, 1 << 20);
       },
       .options = {"--no-pause"},
       .status = 1,
       // Both are in the base, one batch: both named, neither posted again.
       .says = "\n sdmsg.1 Send to: PLAYER1 x\n sdmsg.2 Send to: PLAYER2 x"
               "Message posted but not finished: sdmsg.1 (number 42)\n"
               "Message posted but not finished: sdmsg.2 (number 43)\n"
               "Record locked by another program: USERS.DAT",
       .fix = [](Site& s) { s.release_locks(); },
       .check = [](Site& s) {
         EXPECT_FALSE(fs::exists(s.at("KOLVA/sdmsg.1")));
         EXPECT_FALSE(fs::exists(s.at("KOLVA/sdmsg.2")));
       }},
      {.name = "LocksStayOnWhereTmpCannotBeWritten",
       .posix_only = "a mount namespace", .root = true,
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         s.hold("KOLVA/kolva.cfg", 0x7FFFFFF0, 1);  // another import's run lock
       },
       .options = {"--no-pause"},
       .read_only_tmp = true,
       .status = 1, .says = "Another import is running in this directory",
       .fix = [](Site& s) { s.release_locks(); },
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::posted_texts(s.root).size(), messages_before);
         EXPECT_FALSE(fs::exists(s.at("KOLVA/kolva.bat")));
       }},
      {.name = "DoorFileKolvaMayNotRead", .posix_only = "a second user and POSIX permissions",
       .root = true,
       .setup = [](Site& s) {
         s.door_messages(1, 3);
         s.for_nobody();
         fs::permissions(s.at("DOOR"), fs::perms::all);
         fs::permissions(s.at("DOOR/sdmsg.2"), fs::perms::owner_read | fs::perms::owner_write);
       },
       .as_nobody = true,
       .status = 1, .says = "Door file cannot be read: C:\\DOOR\\sdmsg.2: Permission denied",
       .refused = true,
       .fix = [](Site& s) {
         fs::permissions(s.at("DOOR/sdmsg.2"), fs::perms::group_read | fs::perms::others_read,
                         fs::perm_options::add);
       }},

      // --- the built-in interpreter under faults -------------------------------
      {.name = "DoorFileAppearsWhileTheCopyRuns",
       .setup = [](Site& s) {
         s.door_messages(1, 3);
         s.late = {"LATE comer\r\nThis one came while the collection ran.\r\n"};
       },
       .options = {"--on-open", "DOOR\\sdmsg.1", "@DOOR/sdmsg.9"},
       .says = "Copy failed, not deleted: C:\\DOOR\\sdmsg.9"},
      {.name = "DoorFileArrivesBetweenTheCopyAndTheDelete",
       .setup = [](Site& s) {
         s.door_messages(1, 3);
         s.late = {"LATE comer\r\nThis one came while the collection ran.\r\n"};
       },
       .options = {"--on-open", "sdmsg.3.copying", "@DOOR/sdmsg.9"},
       .says = "Copy failed, not deleted: C:\\DOOR\\sdmsg.9"},
      {.name = "CaptureFileCannotBeCreated",
       .setup = [](Site& s) { s.door_messages(1, 2); },
       .options = {"--deny-open", "kolva.11b"},
       .status = 1, .says = "Door file not deleted: C:\\DOOR\\sdmsg.1\nDoor file not deleted: C:\\DOOR\\sdmsg.2"},
      {.name = "CopyCannotBeCreated",
       .setup = [](Site& s) { s.door_messages(1, 3); },
       .options = {"--deny-open", "sdmsg.2.copying"},
       .status = 1, .says = "Door file not deleted: C:\\DOOR\\sdmsg.2"},
      {.name = "DoorFileCannotBeOpened",
       .setup = [](Site& s) { s.door_messages(1, 3); },
       .options = {"--deny-open", "DOOR\\sdmsg.3"},
       .status = 1, .says = "Door file not deleted: C:\\DOOR\\sdmsg.3"},
      {.name = "DoorFileCannotBeDeleted",
       .setup = [](Site& s) { s.door_messages(1, 3); },
       .options = {"--deny-remove", "DOOR/sdmsg.1"},
       .status = 1, .says = "Door file not deleted: C:\\DOOR\\sdmsg.1",
       .check = [](Site& s) { EXPECT_FALSE(fs::exists(s.at("KOLVA/sdmsg.1"))); }},
      {.name = "HomeDiskFillsDuringTheCopy", .posix_only = "mounts a tmpfs", .root = true,
       .setup = [](Site& s) {
         s.mount_home(256);
         for (int n = 1; n <= 10; ++n)
           s.put("DOOR/sdmsg." + std::to_string(n), message(n) + std::string(50000, 'x') + "\r\n");
       },
       .options = {"--free-space", "100000000"},
       .status = 1, .says = "Door file not deleted: C:\\DOOR\\sdmsg.9",
       .fix = [](Site& s) { s.unmount_home(); }},
      {.name = "StickyDoorOfAnotherUser", .posix_only = "a second user and POSIX permissions",
       .root = true,
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         s.for_nobody();
         fs::permissions(s.at("DOOR"), fs::perms::all | fs::perms::sticky_bit);
       },
       .as_nobody = true,
       .status = 1, .says = "Door file not deleted: C:\\DOOR\\sdmsg.1\nDoor file not deleted: C:\\DOOR\\sdmsg.2",
       .check = [](Site& s) { EXPECT_FALSE(fs::exists(s.at("KOLVA/sdmsg.1"))); }},

      // --- files that change, names that collide, directories swapped ----------
      {.name = "DoorFileGrowsBetweenTheNoteAndTheCopy", .posix_only = builtin,
       .setup = [](Site& s) {
         s.door_messages(1, 3);
         s.not_messages = {"DOOR/sdmsg.2"};
         s.late = {message(2) + "one more line, written as kolva collected\r\n"};
       },
       .options = {"--append-on", "open", "kolva.bat", "@DOOR/sdmsg.2"},
       .says = "\n sdmsg.1 Send to: PLAYER1 x",
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::read_text(s.at("DOOR/sdmsg.2")), s.late[0]) << "waits, whole, in the door";
         EXPECT_FALSE(fs::exists(s.at("KOLVA/sdmsg.2.part")));
       }},
      {.name = "DoorFileAppendedToAfterItsCopy", .posix_only = builtin,
       .setup = [](Site& s) {
         s.door_messages(1, 3);
         s.not_messages = {"DOOR/sdmsg.1"};
         s.late = {message(1) + "one more line, written as kolva collected\r\n"};
       },
       .options = {"--append-on", "open", "sdmsg.2.copying", "@DOOR/sdmsg.1"},
       .says = "Changed since its copy, not deleted: C:\\DOOR\\sdmsg.1",
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::read_text(s.at("DOOR/sdmsg.1")), s.late[0]);
         EXPECT_FALSE(fs::exists(s.at("KOLVA/sdmsg.1"))) << "the stale copy is gone";
       }},
      {.name = "DoorFileWrittenToAsItIsDeleted", .posix_only = builtin,
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         s.not_messages = {"DOOR/sdmsg.1"};
         s.late = {message(1) + "one more line, written as kolva collected\r\n"};
       },
       .options = {"--append-on", "remove", "DOOR/sdmsg.1", "@DOOR/sdmsg.1"},
       .says = "\n sdmsg.2 Send to: PLAYER2 x",
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::read_text(s.at("DOOR/sdmsg.1")), s.late[0]) << "put back whole";
       }},
      {.name = "DoorFileWrittenToAsItIsDeletedWhereItCannotGoBack", .posix_only = builtin,
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         s.not_messages = {"DOOR/sdmsg.1"};
         s.late = {message(1) + "one more line, written as kolva collected\r\n"};
       },
       .options = {"--append-on", "remove", "DOOR/sdmsg.1", "@DOOR/sdmsg.1", "--read-only", "DOOR\\sdmsg.1"},
       .status = 1, .says = "Door file lost in the collection: C:\\DOOR\\sdmsg.1", .recovers = false,
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::read_text(s.at("KOLVA/sdmsg.1.part")), s.late[0]) << "kept whole, never posted";
         EXPECT_EQ(testsupport::read_text(s.at("KOLVA/sdmsg.1.part2")), message(1)) << "the stale copy";
       }},
      {.name = "OneNumberUnderTwoSpellings", .posix_only = "names differing in case only are one on Windows",
       .setup = [](Site& s) {
         s.put("DOOR/SDMSG.1", message(1));
         s.put("DOOR/sdmsg.1", message(21));
       },
       .says = "\n sdmsg.1 Send to: PLAYER1 x",
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::read_text(s.at("DOOR/sdmsg.1")), message(21)) << "left for the next run";
         EXPECT_FALSE(fs::exists(s.at("DOOR/SDMSG.1")));
       }},
      {.name = "NamesThatAreNoMessageNumberStayInTheDoor", .posix_only = builtin,
       .setup = [](Site& s) {
         s.door_messages(1, 1);
         for (const char* name : {"sdmsg.01", "sdmsg.0", "sdmsg.32768", "sdmsg", "SDMSG.TXT"})
           s.put("DOOR/"s + name, "PLAYER9 x\r\nthe door's own file "s + name + "\r\n");
         s.not_messages = {"DOOR/sdmsg.01", "DOOR/sdmsg.0", "DOOR/sdmsg.32768", "DOOR/SDMSG.TXT"};
       },
       .says = "\n sdmsg.1 Send to: PLAYER1 x",
       .check = [](Site& s) {
         for (const char* name : {"sdmsg.01", "sdmsg.0", "sdmsg.32768", "sdmsg", "SDMSG.TXT"}) {
           EXPECT_EQ(testsupport::read_text(s.at("DOOR/"s + name)),
                     "PLAYER9 x\r\nthe door's own file "s + name + "\r\n") << name;
           EXPECT_FALSE(fs::exists(s.at("KOLVA/"s + name))) << name;
         }
       }},
      {.name = "HomeDirectorySwappedForALinkDuringTheCollection", .posix_only = no_links,
       .setup = [](Site& s) {
         s.door_messages(1, 3);
         testsupport::make_dir(s.at("ELSEWHERE"));
       },
       .options = {"--swap-on-open", "DOOR\\sdmsg.1", "@ELSEWHERE"},
       .says = "\n sdmsg.3 Send to: PLAYER3 x",
       .check = [](Site& s) {
         EXPECT_EQ(testsupport::names_in(s.at("ELSEWHERE")), std::set<std::string>{}) << "nothing written there";
       },
       .undo = [](Site& s) {
         fs::remove(s.at("KOLVA"));
         fs::rename(s.at("KOLVA.moved"), s.at("KOLVA"));
       }},
      {.name = "CopiesOnAWholeSecondHomeLeftByAKill", .posix_only = "mounts an ext2 image", .root = true,
       .setup = [](Site& s) {
         s.mount_home_whole_seconds();
         s.door_messages(1, 10);
         auto when = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                     std::chrono::minutes(5) + std::chrono::milliseconds(500);
         for (int n = 1; n <= 10; ++n) {
           std::string name = "sdmsg." + std::to_string(n);
           fs::last_write_time(s.at("DOOR/" + name), when);
           // What a kill between the copies and the del left: whole copies
           // whose time lost its fraction of a second.
           s.put("KOLVA/" + name, message(n));
           fs::last_write_time(s.at("KOLVA/" + name), when);
           s.not_messages.push_back("KOLVA/" + name);
         }
       },
       .says = "\n sdmsg.10 Send to: PLAYER10 x",
       .fix = [](Site& s) { s.unmount_home(); }},
      {.name = "RunLockFollowsKolvaCfgReplacedByAnEditor",
       .posix_only = "Windows refuses to replace a file held open: the lock stays with the name",
       .setup = [](Site& s) {
         s.door_messages(1, 2);
         // A watcher's import holds the run lock, then kolva.cfg is saved anew.
         auto home = std::make_shared<platform::DirectoryLock>();
         ASSERT_TRUE(platform::ops.lock_directory(s.at("KOLVA").c_str(), run::run_lock_slot, home.get()));
         auto cfg = std::make_shared<testsupport::HeldRange>(s.at("KOLVA/kolva.cfg"), run::run_lock_offset);
         ASSERT_TRUE(cfg->locked);
         s.holders = {home, cfg};
         s.replace_config();
       },
       .options = {"--no-pause"},
       .status = 1, .says = "Another import is running in this directory",
       .fix = [](Site& s) { s.holders.clear(); },
       .check = [](Site& s) {
         EXPECT_TRUE(fs::exists(s.at("DOOR/sdmsg.1")));
         EXPECT_FALSE(fs::exists(s.at("KOLVA/kolva.bat")));
       }},
  };
  return all;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, Collection, ::testing::ValuesIn(cases()), case_name);

// What the harness's trace tells of the collection: the numbers, as the
// harness counts calls that change a file, of the first and the last such
// call (writing kolva.bat, deleting it), and the numbers, among all calls,
// of those between that write, force out, close or rename a file.
struct Span {
  long first = 0;
  long last = 0;
  std::vector<long> writes;
};

Span collection_span(const std::string& trace) {
  Span span;
  long changes = 0;
  std::vector<long> writes;
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t kind = line.find(' ');
    if (kind == std::string::npos) continue;
    long call = std::atol(line.substr(0, kind).c_str());
    std::string rest = line.substr(kind + 1);
    std::string verb = rest.substr(0, rest.find(' '));
    std::string name = rest.substr(rest.find(' ') + 1);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool change = verb == "open" || verb == "write" || verb == "close" || verb == "remove" ||
                  verb == "rename" || verb == "sync" || verb == "set-time";
    bool writing = verb == "write" || verb == "flush" || verb == "sync" || verb == "close" ||
                   verb == "rename" || verb == "sync-directory";
    if (change) ++changes;
    if (change && span.first == 0 && verb == "open" && name.ends_with("kolva.bat")) span.first = changes;
    if (span.first != 0 && span.last == 0 && writing) span.writes.push_back(call);
    if (change && verb == "remove" && name.ends_with("kolva.bat")) span.last = changes;
  }
  return span;
}

// A kill at every call that changes a file, from writing kolva.bat to its
// deletion, and a failure of every write, flush, sync, close and rename
// between: the invariant after each, and a plain run afterwards posts every
// message once.
TEST(CollectionFaults, AKillOrAFailedWriteAnywhereInTheCollectionLosesNothing) {
  auto lay_out = [](testsupport::TempTree& tree, Site& s) {
    sample::Bbs bbs = sample::standard_bbs();
    if (on_windows) bbs.main_directory = testsupport::native_path(tree.path()) + "\\TRIBBS";
    testsupport::write_tree(tree.path(), bbs);
    s.put("KOLVA/kolva.cfg", for_host(standard_cfg));
    s.door_messages(1, 3);
  };
  Span span;
  {
    testsupport::TempTree tree;
    Site s{tree.path()};
    lay_out(tree, s);
    Case traced{.options = {"--trace"}};
    testsupport::Ran ran = run_kolva(s, &traced, false, true);
    ASSERT_EQ(ran.status, 0) << ran.out;
    span = collection_span(ran.err);
    ASSERT_GT(span.first, 0) << ran.err;
    ASSERT_GT(span.last, span.first) << ran.err;
    ASSERT_FALSE(span.writes.empty()) << ran.err;
  }
  // Each kill, then each failed write (a full disk, a failing one).
  std::vector<Case> faults;
  for (long k = span.first; k <= span.last; ++k)
    faults.push_back(Case{.name = "killed at change " + std::to_string(k),
                          .options = {"--crash-at", std::to_string(k)},
                          .status = 86});
  for (long k : span.writes)
    faults.push_back(Case{.name = "failed at call " + std::to_string(k),
                          .options = {"--fail-at", std::to_string(k)},
                          .status = -1});
  for (const Case& c : faults) {
    SCOPED_TRACE(c.name);
    testsupport::TempTree tree;
    Site s{tree.path()};
    lay_out(tree, s);
    std::vector<std::string> texts = messages_in(s);
    testsupport::Ran ran = run_kolva(s, &c);
    if (c.status >= 0)
      EXPECT_EQ(ran.status, c.status) << ran.out;
    else
      EXPECT_TRUE(ran.status == 0 || ran.status == 1) << ran.out;
    for (const std::string& p : invariant_problems(s, texts, false)) ADD_FAILURE() << p;
    testsupport::Ran after = run_kolva(s, nullptr);
    EXPECT_EQ(after.status, 0) << "the run after: " << after.out;
    for (const std::string& p : invariant_problems(s, texts, true)) ADD_FAILURE() << "after: " << p;
  }
}

// kolva --check on each setup the table's run refuses: the run's own text
// among the problems with a fix, status 1, and not a byte of the tree
// changed (kolva.bat never written, nothing collected or posted).
class Check : public ::testing::TestWithParam<Case> {};

TEST_P(Check, ReportsWhatTheRunWouldRefuseAndChangesNothing) {
  const Case& c = GetParam();
  if (on_windows && c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
  if (c.root && !is_root()) GTEST_SKIP() << "needs root: it mounts a file system or uses a second user";
  testsupport::TempTree tree;
  Site s{tree.path()};
  lay_out_case(c, s);
  if (HasFatalFailure()) return;
  testsupport::Snapshot before = testsupport::snapshot(s.root);

  testsupport::Ran ran = run_kolva(s, &c, true);
  EXPECT_FALSE(ran.timed_out);
  EXPECT_EQ(ran.status, 1) << ran.out;
  std::string says = for_host(c.says);
  std::size_t problems = ran.out.find("\nProblems:\n");
  ASSERT_NE(problems, std::string::npos) << ran.out;
  std::size_t at = ran.out.find("\n  " + says, problems);
  ASSERT_NE(at, std::string::npos) << ran.out;
  std::size_t fix = ran.out.find('\n', at + 1);
  EXPECT_EQ(ran.out.compare(fix, 10, "\n    fix: "), 0) << ran.out.substr(at);
  EXPECT_NE(ran.out.find("\nAn import could not run.\n"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("Kolva"), std::string::npos) << "a screen of the run: " << ran.out;
  for (const std::string& path : testsupport::changed(before, testsupport::snapshot(s.root)))
    if (path != "stdout.txt") ADD_FAILURE() << path << " changed";
  EXPECT_FALSE(fs::exists(s.at("KOLVA/kolva.bat")));
  EXPECT_EQ(testsupport::posted_texts(s.root).size(), messages_before);
}

std::vector<Case> refused_cases() {
  std::vector<Case> refused;
  for (const Case& c : cases())
    if (c.refused) refused.push_back(c);
  return refused;
}

INSTANTIATE_TEST_SUITE_P(RefusedSetups, Check, ::testing::ValuesIn(refused_cases()), case_name);

// kolva --check on a setup that works, its drives from the emulator's own
// configuration and one of them from DOS_DRIVE_X over it: status 0, every
// fact as the tree holds it, and the tree as it was.
TEST(Check, TellsEveryFactOfASetupThatWorks) {
  if (on_windows) GTEST_SKIP() << drives;
  testsupport::TempTree tree;
  Site s{tree.path()};
  testsupport::write_tree(tree.path(), sample::standard_bbs());
  s.put("KOLVA/kolva.cfg", standard_cfg);
  s.door_messages(1, 2);
  s.put("KOLVA/sdmsg.5", message(5));
  s.older("KOLVA/sdmsg.5");
  s.put("dosbox.conf",
        "# This is the configuration file for DOSBox-X 2026.08.02. (Please use the latest version of DOSBox-X)\n"
        "[dos]\nfile access tries = 3\n[autoexec]\n"
        "mount -q c \"" + s.root + "\"\nmount d /elsewhere\nimgmount e game.iso -t iso\nc:\n");
  // What kolva's new files take: MCONF.DAT's owner, group and mode for the
  // BBS's, the home directory's owner and group for its copies (as root).
  bool as_root = is_root();
#ifndef _WIN32
  if (as_root) {
    ASSERT_EQ(::chown(s.at("TRIBBS/MWORK/MCONF.DAT").c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(s.at("TRIBBS/MWORK/MCONF.DAT").c_str(), 0660), 0);
    ASSERT_EQ(::chown(s.at("KOLVA").c_str(), 4323, 4324), 0);
  }
#endif
  testsupport::Snapshot before = testsupport::snapshot(s.root);
  testsupport::Launch l;
  l.program = KOLVA_PROGRAM;
  l.dir = s.at("KOLVA");
  l.args = {"--check", "--dosbox-conf", "../dosbox.conf"};
  l.env = {{"DOS_DRIVE_C", std::nullopt}, {"DOS_DRIVE_D", s.root + "/TRIBBS"}, {"COMSPEC", std::nullopt}};
  testsupport::Ran ran = testsupport::launch(l, s.at("stdout.txt"));
  EXPECT_EQ(ran.status, 0) << ran.out;
  ran.out.insert(0, "\n");
  for (const std::string& line : {
           "kolva --check in " + s.root + "/KOLVA",
           "kolva.cfg: 5 words as read: bob SMITH C:\\KOLVA C:\\DOOR 1"s,
           "  C: " + s.root + " (dosbox.conf line 5)",
           "  D: " + s.root + "/TRIBBS (DOS_DRIVE_D; wins over dosbox.conf line 6: /elsewhere)",
           "Home directory: C:\\KOLVA is " + s.root + "/KOLVA",
           "Door directory: C:\\DOOR is " + s.root + "/DOOR",
           "BBS directory: C:\\TRIBBS (SYSDAT2.DAT) is " + s.root + "/TRIBBS",
           "Conference: conference 1 of 2, highest number 41"s,
           "Waiting in the home directory: sdmsg.5"s,
           "Waiting in the door: sdmsg.1, sdmsg.2"s,
           "  may create and delete files in the home directory: yes"s,
           "  may delete files in the door directory: yes"s,
           "Door lock: free (one collector a door, whatever its home directory)"s,
           "Problems: none"s,
           "Emulator: DOSBox-X 2026.08.02, by ../dosbox.conf"s,
           "    line 7: imgmount e game.iso -t iso: a disk image, not a host directory"s,
           "An import could run."s})
    EXPECT_NE(ran.out.find("\n" + line + "\n"), std::string::npos) << line << "\nin:\n" << ran.out;
  if (as_root) {
    EXPECT_NE(ran.out.find("\nNew conference files get: owner uid 4321, group gid 4322, mode 0660 "
                           "(as MCONF.DAT)\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("\nCopies in the home directory get: owner uid 4323, group gid 4324\n"),
              std::string::npos) << ran.out;
  }
  EXPECT_NE(ran.out.find("\n  [dos] share=true (not set: the default): a node's record locks become locks"),
            std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n  [dos] file access tries=3: a node's reads and writes reach the host file at once"),
            std::string::npos) << ran.out;
  for (const std::string& path : testsupport::changed(before, testsupport::snapshot(s.root)))
    if (path != "stdout.txt") ADD_FAILURE() << path << " changed";

#ifndef _WIN32
  // The door lock held by another home's collection: a run would wait for
  // it, so it is told, and is no problem.
  {
    int door = ::open(s.at("DOOR").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(door, 0);
    ASSERT_EQ(::flock(door, LOCK_EX | LOCK_NB), 0);
    testsupport::Ran held = testsupport::launch(l, s.at("stdout.txt"));
    ::close(door);
    EXPECT_EQ(held.status, 0) << held.out;
    EXPECT_NE(held.out.find("\nDoor lock: held: an import is collecting from this door now, a run "
                            "waits its turn\n"), std::string::npos) << held.out;
  }
#endif

  // Words after the fifth are named as unread, and change nothing else.
  s.put("KOLVA/kolva.cfg", "bob SMITH C:\\KOLVA C:\\DOOR 1 ; the Tilebury door\r\n");
  ran = testsupport::launch(l, s.at("stdout.txt"));
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("\nkolva.cfg: 5 words as read: bob SMITH C:\\KOLVA C:\\DOOR 1\n"
                         "  and 4 words after the fifth, which kolva does not read\n"),
            std::string::npos) << ran.out;

  // Without the door, an import that collects could not run; one with
  // --no-collect could, and its check leaves the door out as it would.
  fs::remove_all(s.at("DOOR"));
  ran = testsupport::launch(l, s.at("stdout.txt"));
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("\n  Door directory not found: C:\\DOOR (looked in " + s.root + "/DOOR; C: is " +
                         s.root + " by dosbox.conf line 5)\n    fix: "),
            std::string::npos) << ran.out;
  l.args.push_back("--no-collect");
  ran = testsupport::launch(l, s.at("stdout.txt"));
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(ran.out.find("Door directory"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\nAn import could run.\n"), std::string::npos) << ran.out;
}

// The setup's options as a sysop gives them to the real kolva.
testsupport::Ran kolva_in(const Site& s, const std::string& dir, const std::vector<std::string>& args,
                      const Env& env = {}) {
  testsupport::Launch l;
  l.program = KOLVA_PROGRAM;
  l.dir = s.at(dir);
  l.args = args;
  l.env = {{"DOS_DRIVE_C", s.root}, {"COMSPEC", std::nullopt}, {"KOLVA_DOSBOX_CONF", std::nullopt}};
  l.env.insert(l.env.end(), env.begin(), env.end());
  return testsupport::launch(l, s.at("stdout.txt"), s.at("stderr.txt"));
}

TEST(SetupOptions, HomeAndTheEmulatorsConfigurationGiveTheRunItsPlaceAndDrives) {
  if (on_windows) GTEST_SKIP() << drives;
  testsupport::TempTree tree;
  Site s{tree.path()};
  testsupport::write_tree(tree.path(), sample::standard_bbs());
  s.put("KOLVA/kolva.cfg", standard_cfg);
  s.put("c.conf", "[autoexec]\nmount c \"" + s.root + "\"\n");
  s.put("empty.conf", "[autoexec]\nimgmount c hd.img\n");
  auto unchanged = [&](const testsupport::Snapshot& before) {
    for (const std::string& path : testsupport::changed(before, testsupport::snapshot(s.root)))
      if (path != "stdout.txt" && path != "stderr.txt") ADD_FAILURE() << path << " changed";
  };

  // Started in the tree's root, --home makes KOLVA the home directory.
  s.put("KOLVA/sdmsg.3", message(3));
  testsupport::Ran r = kolva_in(s, "", {"--home", "KOLVA", "--quiet", "--no-collect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" posted sdmsg.3 to Player3 X "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(s.at("KOLVA/sdmsg.3")));

  // Drive C: from the configuration KOLVA_DOSBOX_CONF names, no DOS_DRIVE_C.
  s.put("KOLVA/sdmsg.4", message(4));
  r = kolva_in(s, "KOLVA", {"--quiet", "--no-collect"},
               {{"DOS_DRIVE_C", std::nullopt}, {"KOLVA_DOSBOX_CONF", s.at("c.conf")}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" posted sdmsg.4 to Player4 X "), std::string::npos) << r.out;

  // What cannot be entered or read ends the run before it touches anything.
  s.put("KOLVA/sdmsg.5", message(5));
  testsupport::Snapshot before = testsupport::snapshot(s.root);
  r = kolva_in(s, "", {"--home", "NOSUCH", "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kolva: Home directory of --home cannot be entered: NOSUCH (No such file or directory)\n");
  unchanged(before);
  r = kolva_in(s, "KOLVA", {"--dosbox-conf", "nosuch.conf", "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kolva: Emulator configuration not found: nosuch.conf (looked in " + s.root +
                       "/KOLVA/nosuch.conf)\n");
  unchanged(before);
  // The option wins over the variable: a configuration that maps nothing
  // leaves drive C: unmapped.
  r = kolva_in(s, "KOLVA", {"--dosbox-conf", "../empty.conf"},
               {{"DOS_DRIVE_C", std::nullopt}, {"KOLVA_DOSBOX_CONF", s.at("c.conf")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Home directory is on a drive that is not mapped, set DOS_DRIVE_C: C:\\KOLVA"),
            std::string::npos) << r.out;
  unchanged(before);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check", "--watch"}, {"--batch-lines", "--quiet"}, {"--check", "--batch-lines"}}) {
    r = kolva_in(s, "KOLVA", args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_NE(r.err.find("cannot go together"), std::string::npos) << r.err;
  }
  unchanged(before);
}

TEST(SetupOptions, BatchLinesNameTheHomeAndDoorAsTheEmulatorDoes) {
  if (on_windows) GTEST_SKIP() << drives;
  testsupport::TempTree tree;
  Site s{tree.path()};
  testsupport::write_tree(tree.path(), sample::standard_bbs());
  struct Case {
    std::string cfg;
    Env env;
    int status;
    std::string out, err;
  };
  const std::string lines =
      "@echo off\n"
      "if not exist C:\\KOLVA\\NUL goto kolvaend\n"
      "if exist C:\\KOLVA\\SDMSG.* goto kolvaend\n"
      "if not exist D:\\SDMSG.* goto kolvaend\n"
      "copy D:\\SDMSG.* C:\\KOLVA\n"
      "if not exist C:\\KOLVA\\SDMSG.* goto kolvaend\n"
      "del D:\\SDMSG.*\n"
      ":kolvaend\n";
  const Case cases[] = {
      // The door's own drive is the closer one.
      {"bob smith C:\\KOLVA C:\\DOOR 1", {{"DOS_DRIVE_D", s.root + "/DOOR"}}, 0, lines, ""},
      {"bob smith . ..\\door 1", {{"DOS_DRIVE_D", s.root + "/DOOR/"}}, 0, lines, ""},
      {"bob smith . " + s.root + "/../ 1", {}, 1, "",
       "kolva: Door directory is on no drive of the emulator: " + s.root + "/../ (looked in " +
           fs::path(s.root).parent_path().string() + "; map its drive with DOS_DRIVE_X or --dosbox-conf)\n"},
      {"bob smith .", {}, 1, "",
       "kolva: kolva.cfg needs five words (first and last name, home and door directory, "
       "conference number); it has 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    s.put("KOLVA/kolva.cfg", c.cfg);
    testsupport::Ran r = kolva_in(s, "KOLVA", {"--batch-lines"}, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // A name DOS would show shortened.
  s.put("KOLVA/kolva.cfg", "bob smith . ..\\LONGDOORNAME 1");
  testsupport::make_dir(s.at("LONGDOORNAME"));
  testsupport::Ran r = kolva_in(s, "KOLVA", {"--batch-lines"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kolva: Door directory is not an 8.3 name in the emulator: ..\\LONGDOORNAME (LONGDOORNAME in " +
                       s.root + "/LONGDOORNAME, which DOS sees under a shortened name)\n");
}

}  // namespace
