// check on bases the importer's posting code wrote: sound as posted; damaged
// by hand, one fault each, it names that fault and exits 1; the left-overs
// of an interrupted posting are named as notes without failing the check;
// and it changes nothing, opening every file read-only under record locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bbsdata/le.h"
#include "bbsdata/users.h"
#include "codec/text_codec.h"
#include "shareio/share.h"
#include "platform/platform.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_tree.h"
#include "tests/tbmsg/fixture.h"

namespace {

using tbmsgtest::Base;
using tbmsgtest::Bytes;
using tbmsgtest::ToolResult;
using tbmsgtest::long_text;

// Conference 1: a plain entry at 0 (17 bytes), a compressed one at 21 (194
// bytes), a plain one at 219 (18 bytes); the TXT file is 241 bytes long.
// Conference 2: one plain message.
void post_three(Base& base) {
  // The first line of a posted text is the addressee. Each line is stored with one end byte, so
  // this entry is 11 + 6 = 17 bytes after a head of 4, and the next begins at 21. The damages
  // below patch fixed offsets, so a change to these texts or their order moves them all.
  base.post(1, "JOHN smith\nHello\n");
  base.post(1, long_text());
  base.post(1, "bob smith\nBye now\n");
  base.post(2, "JOHN smith\nHello\n");
}

// The finding lines of a text answer of check, without the summaries.
std::vector<std::string> findings(const std::string& out) {
  std::vector<std::string> lines;
  // The whole line has to match, with the severity right after the first colon. "conference 1: 3
  // messages, sound" therefore drops out, and so does "The base is damaged: 1 fault".
  std::regex finding("[^:]+: (fault|note): .*");
  std::size_t at = 0;
  // Only lines ended by a line feed are seen; an unfinished last line would be left out.
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = out.substr(at, end - at);
    if (std::regex_match(line, finding)) lines.push_back(line);
  }
  return lines;
}

// The kinds of the findings in a JSON answer, in the order they stand there and with repeats kept,
// so that a test can compare both order and count.
std::vector<std::string> kinds(const std::string& json) {
  std::vector<std::string> k;
  std::regex kind("\"kind\":\"([a-z_]+)\"");
  for (std::sregex_iterator i(json.begin(), json.end(), kind), end; i != end; ++i)
    k.push_back((*i)[1]);
  return k;
}

// Exchanges records `a` and `b`, counted from 1, of `size` bytes each. They must differ, since
// swap_ranges does not allow overlapping ranges, and the file must hold both whole. With size 16,
// records 2 and 3 are the bytes from 16 and from 32.
void swap_records(const std::string& path, std::size_t size, std::size_t a, std::size_t b) {
  Bytes bytes = testsupport::read_file(path);
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>((a - 1) * size),
                   bytes.begin() + static_cast<std::ptrdiff_t>(a * size),
                   bytes.begin() + static_cast<std::ptrdiff_t>((b - 1) * size));
  testsupport::write_file(path, bytes);
}

// Eight upper-case digits with leading zeros, the form in which check prints a name hash.
std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

TEST(TbmsgCheck, ABaseAsPostedIsSound) {
  Base base;
  post_three(base);
  // Stops the test at once if the layout has shifted: 18 is the stored length in the head of the
  // third entry, and 219 + 4 + 18 makes the 241 bytes expected next.
  ASSERT_EQ(tbmsgtest::load16_at(base.conf_file(1, "TXT"), 219), 18);  // the layout above
  ASSERT_EQ(testsupport::read_file(base.conf_file(1, "TXT")).size(), 241u);
  ToolResult r = base.tool({"check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "conference 1: 3 messages, sound\n"
            "conference 2: 1 message, sound\n"
            "user indexes: 2 users, sound\n"
            "The base is sound.\n");
  // Naming one conference leaves the other out of the answer, but the user indexes are checked all
  // the same.
  r = base.tool({"--json", "check", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"sound\":true,\"faults\":0,\"notes\":0,\"conferences\":[{\"conference\":2,"
            "\"messages\":1,\"findings\":[]}],\"users\":{\"count\":2,\"alias_index\":false,"
            "\"findings\":[]}}\n");
}

// One way to break the base that post_three makes. `lines` is compared whole and in order, so a
// damage that also causes a note has to list it; `kind` is matched against the first finding only.
struct Damage {
  const char* name;
  std::function<void(Base&)> damage;
  std::vector<std::string> lines;  // every finding check must give
  const char* kind;                // the fault's kind in the JSON answer
};

// Conference 2's only message given a text entry the importer never writes:
// `length` bytes of lines, plain, or compressed when `compress`.
void replace_entry_of_conference_2(Base& b, std::size_t length, bool compress) {
  Bytes text;
  while (text.size() < length) {
    // Lines of 200 bytes, NUL included, and a shorter last one: 36864 bytes become 184 full lines
    // and one of 64. `n` is at least 1 inside the loop, so n - 1 cannot wrap round.
    std::size_t n = std::min<std::size_t>(200, length - text.size());
    text.insert(text.end(), n - 1, 'x');
    text.push_back(0);
  }
  Bytes stored = text;
  if (compress) {
    // The buffer starts at the largest size the compressed form can need and is then trimmed to
    // the length the compressor reports, which becomes the stored length in the head.
    stored.resize(codec::max_compressed_size(text.size()));
    Bytes work(codec::compress_work_size);
    stored.resize(codec::compress(text.data(), static_cast<std::uint16_t>(text.size()),
                                  stored.data(), stored.size(), work.data(), work.size())
                      .length);
  }
  // An entry is a head of two 16-bit little-endian fields, the stored length and the compressed
  // flag, followed by the stored bytes.
  Bytes entry(4 + stored.size());
  bbsdata::le::store16(&entry[0], static_cast<std::uint16_t>(stored.size()));
  bbsdata::le::store16(&entry[2], compress ? 1 : 0);
  std::copy(stored.begin(), stored.end(), entry.begin() + 4);
  // The new entry takes the place of the whole file, so it starts at 0, where the header of the
  // conference's only message already points.
  testsupport::write_file(b.conf_file(2, "TXT"), entry);
}

std::vector<Damage> damages() {
  std::string bob = hex(bbsdata::name_crc32("Bob Smith"));
  // The expected line quotes the compressed length, which depends on the compressor. A scratch
  // base measures it here, less the 4 bytes of the head, so that no number has to be kept in step
  // by hand.
  std::size_t limit_form = [] {
    Base scratch;
    replace_entry_of_conference_2(scratch, 36864, true);
    return testsupport::read_file(scratch.conf_file(2, "TXT")).size() - 4;
  }();
  // A USERS.IDX entry is 6 bytes, a 32-bit name hash and a 16-bit user number. Exchanging the two
  // entries breaks only their order; each still names its own user.
  auto swap_users = [](Base& b) { swap_records(b.mwork("USERS.IDX"), 6, 1, 2); };
  // Offsets into the record files are (record - 1) times the record size plus the field: PTR
  // records have 239 bytes and IDX records 16. The text_offset of record 3 is thus at 2 * 239 +
  // 146 = 624. A damage that cuts a text entry loose from its header also brings a note about the
  // stray bytes, which is why some cases expect two lines.
  return {
      {"a TXT file cut inside the last entry",
       [](Base& b) { tbmsgtest::cut_to(b.conf_file(1, "TXT"), 235); },
       {"conference 1: fault: message 3 (record 3): the text entry at 219 needs 22 bytes, but "
        "M0001.TXT ends at 235"},
       "text_past_end"},
      {"a TXT file cut inside the last head",
       [](Base& b) { tbmsgtest::cut_to(b.conf_file(1, "TXT"), 221); },
       {"conference 1: fault: message 3 (record 3): text_offset 219 lies outside M0001.TXT (221 "
        "bytes)",
        "conference 1: note: M0001.TXT bytes 219 to 220 belong to no message"},
       "text_outside"},
      {"an index record with a wrong CRC",
       [](Base& b) { tbmsgtest::patch32(b.conf_file(1, "IDX"), 16, 0xDEADBEEF); },
       {"conference 1: fault: message 2 (record 2): the index gives DEADBEEF as the hash of the "
        "sender, but \"Bob Smith\" hashes to " + bob},
       "name_crc"},
      {"message numbers out of order",
       [](Base& b) {
         // Both files are reordered alike, giving 1, 3, 2. Changing one alone would make header
         // and index record disagree, which is a different fault.
         swap_records(b.conf_file(1, "PTR"), 239, 2, 3);
         swap_records(b.conf_file(1, "IDX"), 16, 2, 3);
       },
       {"conference 1: fault: record 3: message 2 follows message 3; message numbers must ascend"},
       "order"},
      {"a corrupt compressed entry",
       [](Base& b) { tbmsgtest::patch(b.conf_file(1, "TXT"), 25, Bytes(194, 0xFF)); },
       {"conference 1: fault: message 2 (record 2): the compressed text at 21 (194 bytes) does "
        "not expand: it runs into the limit of 36864 bytes"},
       "expand"},
      {"a missing index record",
       [](Base& b) { tbmsgtest::cut_to(b.conf_file(1, "IDX"), 32); },
       {"conference 1: fault: M0001.PTR has 3 records but M0001.IDX has 2: no index record for "
        "message 3 (record 3)"},
       "count_mismatch"},
      {"a missing index file",
       [](Base& b) { std::remove(b.conf_file(1, "IDX").c_str()); },
       {"conference 1: fault: M0001.PTR has 3 records but M0001.IDX (which does not exist) has "
        "0: no index record for records 1 to 3 (messages 1 to 3)"},
       "count_mismatch"},
      {"a header and its index record naming different messages",
       [](Base& b) { tbmsgtest::patch32(b.conf_file(1, "IDX"), 2 * 16 + 8, 9); },
       {"conference 1: fault: record 3: M0001.PTR says message 3, M0001.IDX says message 9"},
       "number_mismatch"},
      {"a plain entry whose last line has no NUL",
       [](Base& b) { tbmsgtest::patch(b.conf_file(1, "TXT"), 20, {'x'}); },
       {"conference 1: fault: message 1 (record 1): the plain text at 0 gives 17 bytes that are "
        "not NUL-terminated lines"},
       "plain_lines"},
      {"a compressed flag that is neither 0 nor 1",
       [](Base& b) { tbmsgtest::patch(b.conf_file(1, "TXT"), 2, {7, 0}); },
       {"conference 1: fault: message 1 (record 1): the text entry at 0 has compressed flag 7, "
        "neither 0 nor 1"},
       "bad_flag"},
      {"a text_offset past the end of the TXT file",
       [](Base& b) { tbmsgtest::patch32(b.conf_file(1, "PTR"), 2 * 239 + 146, 5000); },
       {"conference 1: fault: message 3 (record 3): text_offset 5000 lies outside M0001.TXT (241 "
        "bytes)",
        "conference 1: note: M0001.TXT bytes 219 to 240 hold 1 text entry that no header points "
        "to"},
       "text_outside"},
      {"a highest message number below the last message",
       [](Base& b) { b.set_highest(1, 2); },
       {"conference 1: fault: MCONF.DAT gives 2 as the highest message number, below message 3"},
       "highest_below"},
      {"USERS.IDX out of order", swap_users,
       {"user indexes: fault: USERS.IDX entry 2 (name hash " +
        hex(std::min(bbsdata::name_crc32("Bob Smith"), bbsdata::name_crc32("John Smith"))) +
        ") comes after entry 1 (" +
        hex(std::max(bbsdata::name_crc32("Bob Smith"), bbsdata::name_crc32("John Smith"))) +
        "): entries must ascend by name hash"},
       "index_order"},
      {"USERS.IDX naming a user beyond USERS.DAT",
       [](Base& b) { tbmsgtest::patch(b.mwork("USERS.IDX"), 6 + 4, {7, 0}); },
       {"user indexes: fault: USERS.IDX entry 2 names user 7, but USERS.DAT holds users 1 to 2"},
       "index_user"},
      {"USERS.IDX shorter than USERS.DAT",
       [](Base& b) { tbmsgtest::cut_to(b.mwork("USERS.IDX"), 6); },
       {"user indexes: fault: USERS.IDX holds 1 entry for the 2 users of USERS.DAT"},
       "index_short"},
      {"a plain entry longer than TriBBS reads",
       [](Base& b) { replace_entry_of_conference_2(b, 32768, false); },
       {"conference 2: fault: message 1 (record 1): the text entry at 0 stores 32768 bytes, more "
        "than the 32767 TriBBS reads"},
       "text_too_long"},
      {"a compressed entry that expands to the limit",
       [](Base& b) { replace_entry_of_conference_2(b, 36864, true); },
       {"conference 2: fault: message 1 (record 1): the compressed text at 0 (" +
        std::to_string(limit_form) + " bytes) does not expand: it runs into the limit of 36864 "
        "bytes"},
       "expand"},
      {"an alias index that is enabled but missing",
       [](Base& b) { tbmsgtest::patch(b.bbs() + "/SYSDAT1.DAT", 157, {1, 0}); },
       {"user indexes: fault: ALIAS.IDX does not exist, but USERS.DAT holds 2 users"},
       "index_short"},
  };
}

TEST(TbmsgCheck, EachDamageIsNamedAndFailsTheCheck) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    // A fresh base for each case, so that the damages do not add up.
    Base base;
    post_three(base);
    d.damage(base);
    ToolResult r = base.tool({"check"});
    // Status 1 means a base that was read and found damaged; a base that cannot be read ends with
    // 2.
    EXPECT_EQ(r.status, 1);
    // Equality, not a search: a second finding caused by the same damage would fail the test too.
    EXPECT_EQ(findings(r.out), d.lines) << r.out;
    EXPECT_NE(r.out.find("The base is damaged: 1 fault"), std::string::npos) << r.out;
    r = base.tool({"--json", "check"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> k = kinds(r.out);
    // Stops before k[0] is read from an empty list.
    ASSERT_FALSE(k.empty()) << r.out;
    // The fault has to come before any note that goes with it.
    EXPECT_EQ(k[0], d.kind);
    EXPECT_NE(r.out.find("{\"sound\":false,\"faults\":1,"), std::string::npos) << r.out;
  }
}

TEST(TbmsgCheck, LeftOversOfAnInterruptedPostingAreNotesThatDoNotFailTheCheck) {
  Base base;
  post_three(base);
  // A posting cut short after its text entry and its number: an entry no
  // header points to, and a highest number above the last message.
  Bytes entry = {6, 0, 0, 0, 'h', 'i', 0, 'y', 'o', 0};
  // The orphan takes 4 + 6 = 10 bytes after the 241 of the three entries, hence bytes 241 to 250
  // in the note.
  testsupport::append_file(base.conf_file(1, "TXT"), entry);
  base.set_highest(1, 4);
  ToolResult r = base.tool({"check", "1"});
  // Notes alone leave the status at 0 and the verdict at "sound".
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(findings(r.out),
            (std::vector<std::string>{
                "conference 1: note: MCONF.DAT gives 4 as the highest message number, above the "
                "last message 3",
                "conference 1: note: M0001.TXT bytes 241 to 250 hold 1 text entry that no header "
                "points to"}));
  EXPECT_NE(r.out.find("conference 1: 3 messages, sound, 2 notes\n"), std::string::npos);
  EXPECT_NE(r.out.find("The base is sound (2 notes).\n"), std::string::npos);

  // The next posting goes on after both: a gap in the numbers, the orphan
  // now in the middle of the file.
  base.post(1, "JOHN smith\nAgain\n");
  // The highest number was 4, so these two messages become 5 and 6. That leaves 4 as a gap, and
  // the note about the highest number goes, because the last message has caught up with it. Their
  // texts are added behind the orphan, which keeps its place.
  base.post(1, "JOHN smith\nAnd again\n");
  // 100 bytes are less than the 239 of a header, so they count as no record and the messages
  // before them stay valid.
  testsupport::append_file(base.conf_file(1, "PTR"), Bytes(100, 0));  // half a header
  r = base.tool({"check", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(findings(r.out),
            (std::vector<std::string>{
                "conference 1: note: M0001.PTR ends in 100 bytes that make no whole record",
                "conference 1: note: no message numbered 4 (between 3 and 5)",
                "conference 1: note: M0001.TXT bytes 241 to 250 hold 1 text entry that no header "
                "points to"}));
  r = base.tool({"--json", "check", "1"});
  EXPECT_EQ(kinds(r.out),
            (std::vector<std::string>{"partial_record", "number_gap", "orphan_text"}));
  EXPECT_NE(r.out.find("\"severity\":\"note\""), std::string::npos);
  EXPECT_EQ(r.out.find("\"severity\":\"fault\""), std::string::npos);
}

// A TXT file grown past its last entry without its bytes written (a crash
// of the file system, a file made longer by hand) is one orphan area, found
// with a few large locked reads however long it is.
TEST(TbmsgCheck, AZeroFilledStretchIsOneOrphanAreaReadInLargePieces) {
  // `appended` is written first and the growth comes after it, so `grown_to` is the final length
  // of the file and the bytes gained are zeros. The last byte named in a finding is one below that
  // length: 241 + 8388608 = 8388849 bytes end at 8388848.
  struct Case {
    const char* name;
    Bytes appended;            // after the three entries, which end at 241
    std::uintmax_t grown_to;   // then the file is made this long, 0: not
    std::string line;
  };
  // A well-formed entry of 10 bytes, so zeros that follow it begin at 251.
  const Bytes orphan = {6, 0, 0, 0, 'h', 'i', 0, 'y', 'o', 0};
  // 4096 zeros fill bytes 241 to 4336 and the 'x' lands on 4337. Four zero bytes would also pass
  // for an empty entry, as the last case shows, but a long stretch has to be reported as an area
  // and not as a thousand entries.
  Bytes zeros_then_x(4096, 0);
  zeros_then_x.push_back('x');
  const Case cases[] = {
      {"8 MiB of zeros", {}, 241 + (8u << 20),
       "conference 1: note: M0001.TXT bytes 241 to 8388848 belong to no message; they are all "
       "zero"},
      {"an orphan entry, then zeros", orphan, 251 + (1u << 20),
       "conference 1: note: M0001.TXT bytes 241 to 1048826 belong to no message; bytes 251 to "
       "1048826 of them are all zero"},
      {"zeros, then a byte that is not", zeros_then_x, 0,
       "conference 1: note: M0001.TXT bytes 241 to 4337 belong to no message; bytes 241 to 4336 "
       "of them are all zero"},
      {"one empty entry", {0, 0, 0, 0}, 0,
       "conference 1: note: M0001.TXT bytes 241 to 244 hold 1 text entry that no header points "
       "to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base base;
    post_three(base);
    testsupport::append_file(base.conf_file(1, "TXT"), c.appended);
    if (c.grown_to != 0) std::filesystem::resize_file(base.conf_file(1, "TXT"), c.grown_to);
    // Forgets the locks taken while the base was being made, so that only those of the check are
    // counted.
    testsupport::fake.locks.clear();
    ToolResult r = base.tool({"check", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(findings(r.out), std::vector<std::string>{c.line});
    // Three headers, index records and entries, the users; and the area in
    // pieces of a mebibyte, each locked in pieces a DOS node's lock can meet.
    EXPECT_LT(testsupport::fake.locks.size(), 200u);
    // The first limit guards the number of reads: taking the 8 MiB four bytes at a time, as if
    // each were an entry's head, would need over two million locks. This one guards the size of
    // each lock.
    for (const auto& lock : testsupport::fake.locks) EXPECT_LE(lock.length, shareio::lock_piece_limit);
  }
}

// No header exists yet, so nothing can point to the text. The entry covers 4 + 3 = 7 bytes and the
// two after it are too few for another head; the note therefore speaks of bytes 0 to 8 and counts
// no entries. Having no messages is not a fault.
TEST(TbmsgCheck, AnInterruptedFirstPostingLeavesOnlyAnOrphanEntry) {
  Base base;
  testsupport::write_file(base.conf_file(2, "TXT"), Bytes{3, 0, 0, 0, 'h', 'i', 0, 9, 9});
  ToolResult r = base.tool({"check", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(findings(r.out), (std::vector<std::string>{
                                 "conference 2: note: M0002.TXT bytes 0 to 8 belong to no "
                                 "message"}));
}

// Conference 2 exists and 3 does not, so the first set of arguments shows that one bad number
// refuses the whole command, the good conference included.
TEST(TbmsgCheck, AConferenceMCONFDoesNotHoldEndsWithStatusTwoAsForListAndRead) {
  Base base;
  post_three(base);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "2", "3"}, std::vector<std::string>{"--json", "check", "3"}}) {
    ToolResult r = base.tool(args);
    EXPECT_EQ(r.status, 2);
    // Only the start of the error output is compared, as more text may follow the message.
    EXPECT_EQ(r.err.rfind("tbmsg: cannot read the message base: conference 3: not a conference of "
                          "MCONF.DAT, which holds 2\n",
                          0),
              0u)
        << r.err;
    // With --json the refusal is also an object on the standard output, so a reader of JSON still
    // gets an answer; without it that output stays empty.
    EXPECT_EQ(r.out, args[0] == "--json" ? "{\"error\":\"conference 3: not a conference of MCONF.DAT, "
                                           "which holds 2\"}\n"
                                         : "")
        << "nothing checked before the refusal";
  }
  // The same base passes once the unknown conference is left out, so the refusal came from the
  // number and not from the data.
  EXPECT_EQ(base.tool({"check", "2"}).status, 0);
}


TEST(TbmsgCheck, NothingIsWrittenAndEveryRecordIsReadUnderItsLock) {
  Base base;
  post_three(base);
  // Only the third entry loses bytes; the compressed one at 21 to 218 stays whole for the lock
  // checks at the end.
  tbmsgtest::cut_to(base.conf_file(1, "TXT"), 235);  // damage must not tempt it to repair
  testsupport::Snapshot before = testsupport::snapshot(base.home.path());
  // Every open the tool makes, with its mode.
  std::vector<std::string> opened_modes;
  // Returning nullopt lets the usual open go ahead; the hook only notes the mode.
  testsupport::hooks.open = [&](const char*, const char* mode, int, int*) -> std::optional<platform::File> {
    opened_modes.push_back(mode);
    return std::nullopt;
  };
  testsupport::fake.locks.clear();
  // Sound and refused commands alike: conferences 3 and 7 do not exist. The statuses are ignored
  // here, since only the opens, locks and files matter.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"check"}, {"check", "3"}, {"list", "1"}, {"read", "1", "--from", "1"}, {"list", "7"}})
    base.tool(args);
  // The hook refers to a local vector, so it must be gone before the test returns.
  testsupport::hooks.open = nullptr;
  EXPECT_EQ(testsupport::changed(before, testsupport::snapshot(base.home.path())),
            std::vector<std::string>{});  // no file changed, none created
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(opened_modes.empty());
  for (const std::string& mode : opened_modes) EXPECT_TRUE(mode == "rb" || mode == "rbu") << mode;
  // Each header, index record and text part moved under a lock on exactly its bytes.
  const auto& locks = testsupport::fake.locks;
  // Offset and length both have to match, so one large lock over several records would not satisfy
  // it.
  auto locked = [&](std::uint32_t offset, std::uint32_t length) {
    return std::find(locks.begin(), locks.end(), testsupport::Range{offset, length}) != locks.end();
  };
  // The headers are expected at 0, 239 and 478, the index records at 0, 16 and 32.
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(locked(k * 239, 239)) << "header " << k + 1;
    EXPECT_TRUE(locked(k * 16, 16)) << "index record " << k + 1;
  }
  // Head and text are locked apart, because the length of the text is known only once the head has
  // been read.
  EXPECT_TRUE(locked(21, 4));    // the head of the compressed entry
  EXPECT_TRUE(locked(25, 194));  // its text
  EXPECT_TRUE(locked(0, 12));    // USERS.IDX, both entries at once
}

}  // namespace
