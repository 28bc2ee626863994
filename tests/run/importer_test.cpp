// The Importer against a fake poster and a reporter that notes what it is
// told, in a home and a door of real files with no BBS at all: which files
// go to the poster in which order, what the poster is handed, when a file is
// deleted or set aside, and what a stop, an unfinished posting and a failed
// one do to the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/importer.h"
#include "run/poster.h"
#include "run/reporter.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Events = std::vector<std::string>;

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What the fake poster was handed of one message.
struct Handed {
  std::string to, from;
  int conference = 0;
  std::string body;
  run::Unread unread;
};

// Stores nothing: notes each message, and answers what the test lined up
// (by default a stored message numbered from 100 on).
class FakePoster : public run::Poster {
 public:
  using Answer = std::function<run::PostedMessage(const run::Message&)>;
  explicit FakePoster(Events& events) : events_(events) {}
  run::PostedMessage post(const run::Message& m) override {
    handed.push_back({m.to_name, m.from_name, m.conference,
                      std::string(reinterpret_cast<const char*>(m.body), m.body_length), m.unread});
    events_.push_back("post " + m.to_name);
    if (!answers.empty()) {
      Answer a = answers.front();
      answers.pop_front();
      if (a) return a(m);
    }
    run::PostedMessage p;
    p.number = next_number++;
    p.conference = static_cast<std::uint16_t>(m.conference);
    p.to_name = m.to_name;
    return p;
  }
  std::vector<Handed> handed;
  std::deque<Answer> answers;  // an empty one: the default answer
  int next_number = 100;

 private:
  Events& events_;
};

// Notes each call, and for a file's line whether the file still stood then.
class NotingReporter : public run::Reporter {
 public:
  explicit NotingReporter(Events& events) : events_(events) {}
  void begin() override { events_.push_back("begin"); }
  void posting_screen() override { events_.push_back("posting screen"); }
  void hold_lines() override {
    holding_ = true;
    events_.push_back("hold");
  }
  void posted(const run::Delivery& d) override {
    ++lines_;
    events_.push_back("posted " + d.message_name + " as " + std::to_string(d.posted.number) +
                      (fs::exists(d.message_name) ? "" : " (file gone)"));
  }
  void set_aside(const run::Delivery& d) override {
    ++lines_;
    events_.push_back("set aside " + d.message_name + " as " + d.set_aside_as + ": " + d.set_aside_why);
  }
  void settled(const std::string& name, std::int32_t number) override {
    ++lines_;
    events_.push_back("settled " + name + " as " + std::to_string(number));
  }
  void journal_ignored(const std::string& why) override { events_.push_back("journal ignored: " + why); }
  std::FILE* collection_screen() override {
    events_.push_back("collection screen");
    return nullptr;
  }
  bool show_held_lines() override {
    events_.push_back("show held");
    bool any = holding_ && lines_ > 0;
    holding_ = false;
    return any;
  }
  void failure_screen() override { events_.push_back("failure screen"); }
  void closing_screen(bool any) override { events_.push_back(any ? "closing: done" : "closing: none"); }

 private:
  Events& events_;
  bool holding_ = false;
  int lines_ = 0;
};

int no_command(const char*) { return 0; }

class ImporterWithFakePoster : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = platform::ops;
    platform::ops.run_command = no_command;
    fs::create_directories(home);
    fs::create_directories(door);
    fs::current_path(home);
    write("kolva.cfg", "bob SMITH . ..\\DOOR 7\r\n");
  }
  void TearDown() override { platform::ops = saved; }
  // One run; the text raised, or "" when it ran to its end.
  std::string run(run::Importer& importer) {
    try {
      importer.run();
    } catch (const kolva::Error& e) {
      return e.text();
    }
    return "";
  }
  std::vector<std::string> names_in(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != "kolva.cfg") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A table's next case: both directories emptied (kolva.cfg kept), the
  // events forgotten, and the two left-overs every case starts from.
  void next_case() {
    for (const std::string& dir : {home, door})
      for (const std::string& n : names_in(dir)) fs::remove(dir + "/" + n);
    events.clear();
    write("sdmsg.1", "JOHN smith\r\nOne\r\n");
    write("sdmsg.2", "ann lee\r\nTwo\r\n");
  }
  std::vector<std::string> numbers_delivered(const run::Importer& importer) const {
    std::vector<std::string> out;
    for (const run::Delivery& d : importer.deliveries())
      out.push_back(d.message_name + "=" + std::to_string(d.posted.number));
    return out;
  }

  platform::Ops saved;
  testsupport::TempTree tree{true};
  std::string home = tree.at("KOLVA");
  std::string door = tree.at("DOOR");
  Events events;
  FakePoster poster{events};
  NotingReporter reporter{events};
};

// Left-overs first, in ascending order whatever the gaps, their lines held
// for the collection's screen; then the collection, then what it brought
// from the lowest number up to the first missing one. Each file is deleted
// once its line is shown, never before its posting.
TEST_F(ImporterWithFakePoster, LeftOversThenTheCollectedFilesInOrderEachDeletedAfterItsLine) {
  write("sdmsg.9", "carl jung\r\nNine\r\n");
  write("sdmsg.5", "JOHN smith\r\nFive\r\n");
  write(door + "/sdmsg.2", "ann lee\r\nTwo\r\n");
  write(door + "/sdmsg.1", "mary-ann jones\r\nOne\r\n");
  write(door + "/sdmsg.4", "tom kidd\r\nFour: waits behind the gap\r\n");
  run::Importer importer(poster, reporter);
  ASSERT_EQ(run(importer), "");
  // Each walk's files go to the poster as one batch, their lines after it.
  EXPECT_EQ(events, (Events{"begin", "hold",
                            "post John Smith", "post Carl Jung",
                            "posted sdmsg.5 as 100", "posted sdmsg.9 as 101",
                            "collection screen", "show held",
                            "post Mary-ann Jones", "post Ann Lee",
                            "posted sdmsg.1 as 102", "posted sdmsg.2 as 103",
                            "closing: done"}));
  EXPECT_EQ(numbers_delivered(importer),
            (std::vector<std::string>{"sdmsg.5=100", "sdmsg.9=101", "sdmsg.1=102", "sdmsg.2=103"}));
  EXPECT_EQ(names_in(home), std::vector<std::string>{"sdmsg.4"});
  EXPECT_EQ(names_in(door), std::vector<std::string>{});
  EXPECT_FALSE(importer.stopped());

  // The same importer again: nothing carried over, the file behind the gap
  // is the lowest now.
  events.clear();
  ASSERT_EQ(run(importer), "");
  EXPECT_EQ(events, (Events{"begin", "hold", "post Tom Kidd", "posted sdmsg.4 as 104",
                            "collection screen", "show held", "closing: done"}));
  EXPECT_EQ(numbers_delivered(importer), std::vector<std::string>{"sdmsg.4=104"});
  EXPECT_EQ(names_in(home), std::vector<std::string>{});

  events.clear();
  ASSERT_EQ(run(importer), "");
  EXPECT_EQ(events, (Events{"begin", "hold", "collection screen", "show held", "closing: none"}));
}

// The format-neutral message: names as the header wants them, the sysop as
// sender, kolva.cfg's conference, the body's lines each ended by a NUL (the
// name line among them), and what the 200 lines left of the file.
TEST_F(ImporterWithFakePoster, ThePosterIsHandedTheMessageAsTheFileGivesIt) {
  std::string long_file = "JOHN smith\n";
  for (int i = 1; i <= 202; ++i) long_file += "line " + std::to_string(i) + "\n";
  write("sdmsg.1", "  JOHN   smith \r\nHello\r\n\r\nBye\r\n");
  write("sdmsg.2", long_file);
  run::ImportOptions home_only;
  home_only.collect = false;
  run::Importer importer(poster, reporter, home_only);
  ASSERT_EQ(run(importer), "");
  ASSERT_EQ(poster.handed.size(), 2u);
  const Handed& first = poster.handed[0];
  EXPECT_EQ(first.to, "John Smith");
  EXPECT_EQ(first.from, "Bob Smith");
  EXPECT_EQ(first.conference, 7);
  EXPECT_EQ(first.body, "  JOHN   smith \0Hello\0 \0Bye\0"s);
  EXPECT_EQ(first.unread.lines, 0u);
  EXPECT_EQ(first.unread.bytes, 0u);
  const Handed& second = poster.handed[1];
  EXPECT_EQ(std::count(second.body.begin(), second.body.end(), '\0'), 200);
  EXPECT_EQ(second.unread.lines, 3u);  // lines 200 to 202
  EXPECT_EQ(second.unread.bytes, std::string("line 200\nline 201\nline 202\n").size());
}

// A file without a recipient is renamed, never replacing a file, and never
// reaches the poster; the walk goes on past it, and the run counts as done.
TEST_F(ImporterWithFakePoster, FilesWithoutARecipientAreSetAsideAndNeverPosted) {
  write("sdmsg.1", "onlyone\r\nthe body's first word is not a name\r\n");
  write("sdmsg.1.noname", "set aside by an earlier run");
  write("sdmsg.2", " \r\n\r\n");
  write("sdmsg.3", "JOHN smith\r\nHello\r\n");
  run::ImportOptions home_only;
  home_only.collect = false;
  run::Importer importer(poster, reporter, home_only);
  ASSERT_EQ(run(importer), "");
  EXPECT_EQ(events, (Events{"begin", "posting screen",
                            "set aside sdmsg.1 as sdmsg.1.noname.2: its name line holds one name",
                            "set aside sdmsg.2 as sdmsg.2.empty: it is empty",
                            "post John Smith", "posted sdmsg.3 as 100", "closing: done"}));
  EXPECT_EQ(poster.handed.size(), 1u);
  EXPECT_EQ(names_in(home),
            (std::vector<std::string>{"sdmsg.1.noname", "sdmsg.1.noname.2", "sdmsg.2.empty"}));
  EXPECT_EQ(importer.deliveries().size(), 1u);

  // Only set-aside files: still the closing screen of a run that did something.
  write("sdmsg.4", "x");
  events.clear();
  ASSERT_EQ(run(importer), "");
  EXPECT_EQ(events, (Events{"begin", "posting screen", "set aside sdmsg.4 as sdmsg.4.noname: its name line holds one name",
                            "closing: done"}));
}

// A stop ends the run where it stands, as a run with nothing more to post:
// nothing raised, and every file not posted stays. The closing screen comes
// only where a run without the collection ends on it.
TEST_F(ImporterWithFakePoster, AStopEndsTheRunWithTheFilesNotPostedLeftInPlace) {
  struct Case {
    const char* name;
    bool collect;
    int stop_after_posts;  // stop_requested says yes once the poster got this many
    bool poster_stops;     // the poster's wait for the base ends on the stop
    Events events;
    std::vector<std::string> home_after, door_after, delivered;
  };
  const std::vector<Case> cases = {
      {"StopAfterTheFirstHomeFile", false, 1, false,
       {"begin", "posting screen", "post John Smith", "posted sdmsg.1 as 100", "closing: done"},
       {"sdmsg.2"}, {"sdmsg.3"}, {"sdmsg.1=100"}},
      {"StopBeforeTheCollection", true, 2, false,
       {"begin", "hold", "post John Smith", "posted sdmsg.1 as 100", "post Ann Lee",
        "posted sdmsg.2 as 101"},
       {}, {"sdmsg.3"}, {"sdmsg.1=100", "sdmsg.2=101"}},
      {"ThePosterStoppedWaitingForTheBase", false, -1, true,
       {"begin", "posting screen", "post John Smith", "closing: none"},
       {"sdmsg.1", "sdmsg.2"}, {"sdmsg.3"}, {}},
      {"ThePosterStoppedOnACollectedFile", true, -1, true,
       {"begin", "hold", "post John Smith", "posted sdmsg.1 as 100", "post Ann Lee",
        "posted sdmsg.2 as 101", "collection screen", "show held", "post Tom Kidd"},
       {"sdmsg.3"}, {}, {"sdmsg.1=100", "sdmsg.2=101"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    write(door + "/sdmsg.3", "tom kidd\r\nThree\r\n");
    FakePoster stoppable(events);
    if (c.poster_stops) {
      // The first file posted after the collection, or the first of all.
      std::size_t at = c.collect ? 2 : 0;
      stoppable.answers.resize(at + 1);
      stoppable.answers[at] = [](const run::Message&) {
        run::PostedMessage p;
        p.stopped = true;
        return p;
      };
    }
    static const FakePoster* asked;
    static int stop_after;
    asked = &stoppable;
    stop_after = c.stop_after_posts;
    platform::ops.stop_requested = [] {
      return stop_after >= 0 && static_cast<int>(asked->handed.size()) >= stop_after;
    };
    run::ImportOptions options;
    options.collect = c.collect;
    options.heed_stop = true;
    options.batch_limit = 1;  // a stop between any two files
    run::Importer importer(stoppable, reporter, options);
    EXPECT_EQ(run(importer), "");
    EXPECT_TRUE(importer.stopped());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(names_in(home), c.home_after);
    EXPECT_EQ(names_in(door), c.door_after);
    EXPECT_EQ(numbers_delivered(importer), c.delivered);
  }
}

// An unfinished posting is in the base: its file is deleted and its line
// shown, then the run ends on it, naming the file and its number, with the
// failure's status and detail kept. A posting that failed before it stored
// anything leaves its file for the next run. Among the left-overs, whose
// lines are held, either gets the failure's screen; the collection never
// runs then.
TEST_F(ImporterWithFakePoster, UnfinishedAndFailedPostingsEndTheRunKeepingWhatIsNotPosted) {
  struct Case {
    const char* name;
    bool collect;
    bool stored;  // unfinished (in the base) rather than failed
    std::string raised;
    Events events;
    std::vector<std::string> home_after;
    std::vector<std::string> delivered;
  };
  const std::string unfinished =
      "Message posted but not finished: sdmsg.2 (number 101)\nDisk write error: M0007.IDX";
  const std::vector<Case> cases = {
      {"UnfinishedAtHome", false, true, unfinished,
       {"begin", "posting screen", "post John Smith", "post Ann Lee", "posted sdmsg.1 as 100",
        "posted sdmsg.2 as 101"},
       {"sdmsg.3"}, {"sdmsg.1=100", "sdmsg.2=101"}},
      {"UnfinishedAmongTheLeftOvers", true, true, unfinished,
       {"begin", "hold", "post John Smith", "post Ann Lee", "posted sdmsg.1 as 100",
        "posted sdmsg.2 as 101", "failure screen"},
       {"sdmsg.3"}, {"sdmsg.1=100", "sdmsg.2=101"}},
      {"FailedAtHome", false, false, "Disk write error: M0007.IDX",
       {"begin", "posting screen", "post John Smith", "post Ann Lee", "posted sdmsg.1 as 100"},
       {"sdmsg.2", "sdmsg.3"}, {"sdmsg.1=100"}},
      {"FailedAmongTheLeftOvers", true, false, "Disk write error: M0007.IDX",
       {"begin", "hold", "post John Smith", "post Ann Lee", "posted sdmsg.1 as 100",
        "failure screen"},
       {"sdmsg.2", "sdmsg.3"}, {"sdmsg.1=100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    write("sdmsg.3", "tom kidd\r\nThree\r\n");
    write(door + "/sdmsg.4", "door file\r\nwaits\r\n");
    FakePoster failing(events);
    bool stored = c.stored;
    failing.answers = {nullptr, [stored](const run::Message& m) -> run::PostedMessage {
                         kolva::Error e("Disk write error: M0007.IDX", 1, "M0007.IDX: no space");
                         if (!stored) throw e;
                         run::PostedMessage p;
                         p.number = 101;
                         p.to_name = m.to_name;
                         p.unfinished = e;
                         return p;
                       }};
    run::ImportOptions options;
    options.collect = c.collect;
    run::Importer importer(failing, reporter, options);
    try {
      importer.run();
      ADD_FAILURE() << "nothing raised";
    } catch (const kolva::Error& e) {
      EXPECT_EQ(e.text(), c.raised);
      EXPECT_EQ(e.status(), 1);
      EXPECT_EQ(e.detail(), "M0007.IDX: no space");
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(names_in(home), c.home_after);
    EXPECT_EQ(names_in(door), std::vector<std::string>{"sdmsg.4"});
    EXPECT_EQ(numbers_delivered(importer), c.delivered);
  }
}

}  // namespace
