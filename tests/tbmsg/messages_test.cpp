// list and read on bases written by the importer's own posting code: what
// they show is exactly what was posted, plain and compressed; control bytes
// of the base never reach the terminal; the base is found as the importer
// finds it; and a base that cannot be read gives exit status 2.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "platform/platform.h"
#include "tests/tbmsg/fixture.h"
#include "tools/tbmsg/show.h"

namespace {

using tbmsgtest::Base;
using tbmsgtest::ToolResult;
using tbmsgtest::long_text;

// Seventeen bytes, 11 for the name line and 6 for the body, which is the stored length the tests
// expect. The header shows the name as John Smith while the text keeps the capitals as typed.
const std::string short_text = "JOHN smith\nHello\n";

// The message numbers in a JSON answer of read, in order.
std::vector<int> numbers(const std::string& json) {
  std::vector<int> n;
  // The quoted key must match whole, so the \"record\" field beside it is not picked up. A minus
  // sign is allowed for, as message numbers are signed.
  std::regex number("\"number\":(-?[0-9]+)");
  for (std::sregex_iterator i(json.begin(), json.end(), number), end; i != end; ++i)
    n.push_back(std::stoi((*i)[1]));
  return n;
}

// The text that read shows after the header of its only message.
std::string shown_text(const std::string& out) {
  // The header ends at the first empty line, and what follows is returned whole. Output without an
  // empty line gives an empty string, which then fails the comparison.
  std::size_t blank = out.find("\n\n");
  return blank == std::string::npos ? "" : out.substr(blank + 2);
}

TEST(TbmsgListRead, ListShowsOneLinePerPostedMessage) {
  Base base;
  base.post(1, short_text);
  base.post(1, long_text());
  // A message in another conference must not turn up in the list of conference 1, nor change its
  // count.
  base.post(2, short_text);
  ToolResult r = base.tool({"list", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared to the last space, so a change to column widths or headings has to be made here too.
  // The fixed clock of the base makes the dates predictable.
  EXPECT_EQ(r.out,
            "Conference 1: 2 messages\n"
            " number  date/time       from                  to                    subject      "
            "           size  form\n"
            "      1  03/05/24 09:07  Bob Smith             John Smith            Tilebury Mess"
            "age          17  plain\n"
            "      2  03/05/24 09:07  Bob Smith             Mary Jones            Tilebury Mess"
            "age         194  compressed\n");
  // The stored sizes are those of the entry heads in the TXT file.
  EXPECT_EQ(tbmsgtest::load16_at(base.conf_file(1, "TXT"), 0), 17);
  // The second entry begins at 21, after the 4-byte head and 17 bytes of text of the first. Its
  // length comes first in the head, and the word at 23 is 1 for this compressed text.
  EXPECT_EQ(tbmsgtest::load16_at(base.conf_file(1, "TXT"), 21), 194);
  EXPECT_EQ(tbmsgtest::load16_at(base.conf_file(1, "TXT"), 23), 1);

  r = base.tool({"--json", "list", "2"});
  EXPECT_EQ(r.status, 0);
  // The JSON answer gives both the record's position and the message number; they agree here only
  // because no number was skipped.
  EXPECT_EQ(r.out,
            "{\"conference\":2,\"messages\":[{\"record\":1,\"number\":1,\"date_time\":\"03/05/24 "
            "09:07\",\"date_iso\":\"2024-03-05T09:07\",\"from\":\"Bob Smith\",\"to\":\"John Smith\",\"subject\":\"Tilebury "
            "Message\",\"text_offset\":0,\"stored_length\":17,\"form\":\"plain\",\"problem\":"
            "null}]}\n");
}

TEST(TbmsgListRead, ReadShowsHeaderAndTheTextExactlyAsPosted) {
  Base base;
  base.post(1, short_text);
  base.post(1, long_text());
  ToolResult r = base.tool({"read", "1", "1"});
  EXPECT_EQ(r.status, 0);
  // The line naming the recipient belongs to the stored text, so it appears below the header as
  // well, in its original capitals.
  EXPECT_EQ(r.out,
            "Message 1 in conference 1 (record 1)\n"
            "Date:    03/05/24 09:07\n"
            "From:    Bob Smith\n"
            "To:      John Smith\n"
            "Subject: Tilebury Message\n"
            "Text:    17 bytes stored plain\n"
            "\n" + short_text);
  r = base.tool({"read", "1", "2"});
  EXPECT_EQ(r.status, 0);
  // Both sizes are shown for a compressed message: 194 bytes as stored and 1241 once expanded.
  EXPECT_NE(r.out.find("Text:    194 bytes stored compressed, " +
                       std::to_string(long_text().size()) + " bytes expanded\n"),
            std::string::npos);
  EXPECT_EQ(shown_text(r.out), long_text());

  r = base.tool({"--json", "read", "1", "2"});
  EXPECT_EQ(r.status, 0);
  // The expected array has 31 strings, one for each line of the text. The newline that ends the
  // text does not produce an empty string at the end.
  std::string lines = "\"lines\":[\"mary jones\"";
  for (int i = 0; i < 30; ++i)
    lines += ",\"The dragon sleeps under the hill. Line " + std::to_string(i % 3) + "\"";
  EXPECT_NE(r.out.find(",\"stored_length\":194,\"form\":\"compressed\",\"text_length\":" +
                       std::to_string(long_text().size()) + "," + lines + "],\"problem\":null}"),
            std::string::npos)
      << r.out;
}

TEST(TbmsgListRead, ReadFindsAMessageByNumberOrEveryOneFromANumberOn) {
  Base base;
  base.post(1, short_text);
  base.post(1, short_text);
  base.set_highest(1, 3);  // as a posting cut short after numbering leaves it
  base.post(1, long_text());
  // The next posting took the number after the highest, so the conference now holds 1, 2 and 4,
  // and message 4 sits in record 3. This gap is what lets the cases tell numbers from records.
  ASSERT_EQ(base.highest(1), 4);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<int> shown;
  };
  // An exact number that falls in the gap finds nothing, while --from 3 goes on to 4. A number of
  // -1 is well formed but matches no message, so it gives status 1 and not the 2 of a wrong
  // command line.
  const Case cases[] = {
      {{"read", "1", "2"}, 0, {2}},
      {{"read", "1", "4"}, 0, {4}},
      {{"read", "1", "3"}, 1, {}},
      {{"read", "1", "-1"}, 1, {}},
      {{"read", "1", "--from", "0"}, 0, {1, 2, 4}},
      {{"read", "1", "--from", "2"}, 0, {2, 4}},
      {{"read", "1", "--from", "3"}, 0, {4}},
      {{"read", "--from", "3", "1"}, 0, {4}},  // the option may stand anywhere
      {{"read", "1", "--from", "5"}, 1, {}},
      {{"read", "2", "--from", "1"}, 1, {}},  // a conference without files
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    ToolResult r = base.tool(args);
    // With --json put in front, args[3] is the third word of the case, enough to tell which one
    // failed. It exists because each case has at least three words.
    EXPECT_EQ(r.status, c.status) << args[3];
    EXPECT_EQ(numbers(r.out), c.shown) << r.out;
  }
  // The plain answers differ for a single number and for a range, so both wordings are checked.
  EXPECT_EQ(base.tool({"read", "1", "3"}).out, "No message 3 in conference 1.\n");
  EXPECT_EQ(base.tool({"read", "1", "--from", "5"}).out,
            "No message numbered 5 or above in conference 1.\n");
  ToolResult r = base.tool({"read", "1", "--from", "2"});
  EXPECT_EQ(r.out.find("Message 2 in conference 1 (record 2)\n"), 0u);
  // One empty line separates messages: the first newline ends the text line Hello, the second is
  // the separator.
  EXPECT_NE(r.out.find("Hello\n\nMessage 4 in conference 1 (record 3)\n"), std::string::npos);
}

TEST(TbmsgListRead, ControlBytesOfTheBaseNeverReachTheTerminal) {
  Base base;
  // The bytes are an escape, a bell, and two letters above 0x7F that are printable in code page
  // 437. The literal is split after \x9b because the digit 5 would otherwise be read as part of
  // the hex escape.
  base.post(1, "ann \x1b[2Jlee\nred \x1b[31malert\x07 caf\x82 \x9b" "5m \"q\" back\\slash\n");
  // A carriage return cannot come through the importer's text reading, and
  // it stores a name's control bytes as '?': put one of each back by hand,
  // as another program might have written them.
  tbmsgtest::patch(base.conf_file(1, "TXT"), 4 + 3, {0x0D});
  // The recipient's name starts at byte 46 of the record. Four characters in, after \"Ann \",
  // stands the '?' that the importer stored for the escape, and this puts the escape itself back.
  tbmsgtest::patch(base.conf_file(1, "PTR"), 46 + 4, {0x1B});
  ToolResult r = base.tool({"read", "1", "1"});
  EXPECT_EQ(r.status, 0);
  // Newline is the one control byte allowed. Bytes above 0x7F pass, since the output is UTF-8 and
  // its accented letters need them; the stray 0x9B is tested separately below.
  for (char c : r.out) {
    auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "byte " << unsigned{b};
  }
  // The patched escape is shown as '?' again, this time by tbmsg and not by the importer.
  EXPECT_NE(r.out.find("To:      Ann ?[2jlee\n"), std::string::npos) << r.out;
  // The space after ann was overwritten by the carriage return, hence two question marks in a row.
  // Byte 0x82 comes out as e acute and 0x9B as the cent sign, two UTF-8 bytes each.
  EXPECT_NE(r.out.find("\nann??[2Jlee\nred ?[31malert? caf\xc3\xa9 \xc2\xa2" "5m \"q\" back\\slash\n"),
            std::string::npos)
      << r.out;
  // 0x9B is a control in 8-bit terminals; as code page 437 it is the cent sign.
  EXPECT_EQ(r.out.find('\x9b'), std::string::npos);

  r = base.tool({"--json", "read", "1", "1"});
  EXPECT_NE(r.out.find("\"to\":\"Ann \\u001b[2jlee\""), std::string::npos) << r.out;
  // Quotes and backslashes are escaped in the JSON, and escaped once more in this C++ literal.
  EXPECT_NE(r.out.find("\"lines\":[\"ann\\u000d\\u001b[2Jlee\",\"red \\u001b[31malert\\u0007 "
                       "caf\xc3\xa9 \xc2\xa2" "5m \\\"q\\\" back\\\\slash\"]"),
            std::string::npos)
      << r.out;
}

TEST(TbmsgListRead, TheBaseIsFoundThroughSysdat2InTheCurrentDirectory) {
  Base base;
  base.post(1, short_text);
  // Runs without --bbs, unlike Base::tool, so the path has to come from SYSDAT2.DAT in the current
  // directory.
  ToolResult r = tbmsgtest::tbmsg({"read", "1", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shown_text(r.out), short_text);

  std::remove(base.home.at("SYSDAT2.DAT").c_str());
  // The plain form leaves standard output empty and puts the reason and a hint on the error
  // stream, so a script reading the output never takes an error for a list.
  r = tbmsgtest::tbmsg({"list", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tbmsg: cannot read the message base: Unable to open: SYSDAT2.DAT\n"
            "tbmsg: run it in the importer's home directory, or give --bbs DIR\n");
  r = tbmsgtest::tbmsg({"--json", "list", "1"});
  EXPECT_EQ(r.status, 2);
  // Under --json the error is itself an answer on standard output, with the same status 2.
  EXPECT_EQ(r.out, "{\"error\":\"Unable to open: SYSDAT2.DAT\"}\n");
}

// An open hook that refuses one file. An empty File with the error set answers the open as a
// failure, while nullopt leaves other names to open as usual; the error pointer may be null.
std::optional<platform::File> ptr_denied(const char* name, const char*, int, int* error) {
  if (std::string(name).find("M0001.PTR") != std::string::npos) {
    if (error != nullptr) *error = platform::error_access_denied;
    return platform::File{};
  }
  return std::nullopt;
}

TEST(TbmsgListRead, ABaseThatCannotBeReadGivesStatusTwoAndSaysWhere) {
  Base base;
  base.post(1, short_text);
  // The hook goes in after posting, because the importer needs the same PTR file to store the
  // message.
  testsupport::hooks.open = ptr_denied;
  ToolResult r = base.tool({"list", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tbmsg: cannot read the message base: conference 1: Unable to open: M0001.PTR\n");
  EXPECT_EQ(testsupport::fake.pauses, 0);  // a refused permission is not waited for
  // The refusal and the fake's counters are cleared so that the second half fails for the missing
  // MCONF.DAT alone. Nothing is posted after this, so the clock setting is no longer needed.
  testsupport::hooks.open = nullptr;
  testsupport::fake = testsupport::FakePlatform{};

  // Every command needs MCONF.DAT: without it there is no base, and the
  // sysop is told where it was looked for.
  std::remove(base.mwork("MCONF.DAT").c_str());
  std::string looked = "tbmsg: looked for " + base.bbs() + "\\MWORK\\MCONF.DAT";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"check"}, {"list", "1"}, {"read", "1", "1"}, {"conferences"}}) {
    r = base.tool(args);
    EXPECT_EQ(r.status, 2) << args[0];
    // The commands that were given a conference name it in the error; check and conferences work
    // on the whole base and name the file.
    std::string where = args[0] == "check" || args[0] == "conferences" ? "MCONF.DAT" : "conference 1";
    // Only the beginning is compared, because the rest of the second line may go on to give the
    // path's name on the host.
    EXPECT_EQ(r.err.find("tbmsg: cannot read the message base: " + where +
                         ": Unable to open: MCONF.DAT\n" + looked),
              0u)
        << r.err;
  }
}

TEST(TbmsgListRead, AConferenceOrABaseThatIsNotThereIsNeverShownAsEmpty) {
  Base base;  // two conferences
  base.post(1, short_text);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // how the answer on the error stream begins
  };
  const std::string not_there =
      "tbmsg: cannot read the message base: conference 3: not a conference of MCONF.DAT, which "
      "holds 2\n";
  // Ends before the path, which differs between runs with the temporary directory.
  const std::string no_base =
      "tbmsg: cannot read the message base: conference 1: Unable to open: MCONF.DAT\n"
      "tbmsg: looked for ";
  // Both causes must give status 2 and an empty output: a conference number past the end of
  // MCONF.DAT, and a directory with no base in it. An answer of no messages would hide a mistyped
  // number or path.
  const Case cases[] = {
      {{"--bbs", base.bbs(), "list", "3"}, not_there},
      {{"--bbs", base.bbs(), "read", "3", "1"}, not_there},
      {{"--bbs", base.bbs(), "read", "3", "--from", "1"}, not_there},
      {{"--bbs", base.home.at("nonexistent"), "list", "1"}, no_base},
      {{"--bbs", base.home.at("nonexistent"), "read", "1", "1"}, no_base},
  };
  for (const Case& c : cases) {
    ToolResult r = tbmsgtest::tbmsg(c.args);
    EXPECT_EQ(r.status, 2) << c.args[2];
    EXPECT_EQ(r.out, "");
    // The error is cut to the length of the expected beginning. If it is shorter than that, the
    // comparison still fails.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  // A conference that MCONF.DAT holds but that has no messages yet is empty.
  EXPECT_EQ(base.tool({"list", "2"}).out, "Conference 2: 0 messages\n");

  // SYSDAT2.DAT names a drive that is not mapped: the sysop sees both names.
  std::string sysdat2(256, '\0');
  // Seven characters replace seven zeros, so the record keeps its 256 bytes and the path is
  // followed by zeros.
  sysdat2.replace(0, 7, "C:\\NOPE");
  testsupport::write_file(base.home.at("SYSDAT2.DAT"), sysdat2);
  ::unsetenv("DOS_DRIVE_C");
  ToolResult r = tbmsgtest::tbmsg({"list", "1"});
  EXPECT_EQ(r.status, 2);
  // The expected host name is asked of the platform layer, since it depends on the environment.
  // When it equals the DOS name, the message leaves out the part beginning with \"which is\".
  std::string host = platform::host_path("C:\\NOPE\\MWORK\\MCONF.DAT");
  EXPECT_EQ(r.err, "tbmsg: cannot read the message base: conference 1: Unable to open: MCONF.DAT\n"
                   "tbmsg: looked for C:\\NOPE\\MWORK\\MCONF.DAT" +
                       (host == "C:\\NOPE\\MWORK\\MCONF.DAT" ? "" : ", which is " + host + " here") +
                       "\n");
}

TEST(TbmsgListRead, ConferencesListsEveryRecordOfMconf) {
  Base base(3);
  base.post(1, short_text);
  base.post(1, long_text());
  base.post(3, short_text);
  // With one message but a highest number of 40, the two columns can agree only if the second is
  // read from MCONF.DAT and not worked out from the messages.
  base.set_highest(3, 40);
  ToolResult r = base.tool({"conferences"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "conference  messages  highest number\n"
            "         1         2               2\n"
            "         2         0               0\n"
            "         3         1              40\n");
  r = base.tool({"--json", "conferences"});
  EXPECT_EQ(r.out,
            "{\"conferences\":[{\"conference\":1,\"messages\":2,\"highest\":2},{\"conference\":2,"
            "\"messages\":0,\"highest\":0},{\"conference\":3,\"messages\":1,\"highest\":40}]}\n");

  // An MCONF.DAT of no bytes is a readable base with no conferences: status 0 and an empty array,
  // in contrast to a missing file, which gives 2.
  Base none(0);
  r = none.tool({"conferences"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "MCONF.DAT holds no conference.\n");
  EXPECT_EQ(none.tool({"--json", "conferences"}).out, "{\"conferences\":[]}\n");
  // A spare operand is refused, not ignored, so nobody takes the full table for an answer about
  // one conference.
  EXPECT_EQ(tbmsgtest::tbmsg({"conferences", "1"}).err,
            "tbmsg: conferences takes no operand\nTry 'tbmsg --help'.\n");
}

TEST(TbmsgListRead, ListAndReadShowWhatTheyCanOfADamagedMessage) {
  Base base;
  base.post(1, short_text);
  base.post(1, short_text);
  // The two entries take 21 bytes each. A cut at 30 leaves the second its whole head and 5 of its
  // 17 bytes of text, so list can still show the size 17 from the head.
  tbmsgtest::cut_to(base.conf_file(1, "TXT"), 30);  // the second entry is cut short
  tbmsgtest::patch32(base.conf_file(1, "PTR"), 146, 5000);  // the first points nowhere
  // Damage does not stop list: it marks the affected lines and still exits 0. Only read, asked for
  // text it cannot give in full, exits 1.
  ToolResult r = base.tool({"list", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("      1  03/05/24 09:07  Bob Smith             John Smith            "
                       "Tilebury Message           -  no text\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Tilebury Message          17  cut short\n"), std::string::npos) << r.out;
  // Both messages are shown with their headers and a problem line each; the first does not keep
  // read from going on to the second.
  r = base.tool({"read", "1", "--from", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Text:    none\nProblem: its text_offset lies outside M0001.TXT\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Problem: its text entry runs past the end of M0001.TXT\n"),
            std::string::npos);
  // Fields that depend on the text entry are null, not zero, so they cannot be taken for an empty
  // message. The problem is given as a short word instead of the sentence in the plain form.
  r = base.tool({"--json", "read", "1", "1"});
  EXPECT_NE(r.out.find("\"stored_length\":null,\"form\":null,\"text_length\":null,\"lines\":[],"
                       "\"problem\":\"outside\""),
            std::string::npos)
      << r.out;
}

TEST(TbmsgListRead, AWrongCommandLineIsTurnedAwayWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Several cases sit just past a limit: 65536 is one above the highest conference number, and
  // 2147483648 is one above the largest signed 32-bit message number. Trailing letters, as in 1x,
  // make a number invalid instead of being dropped.
  const Case cases[] = {
      {{}, "tbmsg: no command given\n"},
      {{"frob"}, "tbmsg: unknown command: frob\n"},
      {{"list"}, "tbmsg: list needs one conference number\n"},
      {{"list", "1", "2"}, "tbmsg: list needs one conference number\n"},
      {{"list", "0"}, "tbmsg: not a conference number: 0\n"},
      {{"list", "65536"}, "tbmsg: not a conference number: 65536\n"},
      {{"list", "1x"}, "tbmsg: not a conference number: 1x\n"},
      {{"list", "1", "--from", "2"}, "tbmsg: --from belongs to read\n"},
      {{"read", "1"}, "tbmsg: read needs a conference and a message number\n"},
      {{"read", "1", "2x"}, "tbmsg: not a message number: 2x\n"},
      {{"read", "1", "2147483648"}, "tbmsg: not a message number: 2147483648\n"},
      {{"read", "1", "--from"}, "tbmsg: --from needs a value\n"},
      {{"read", "1", "2", "--from", "3"}, "tbmsg: read needs a conference and a message number\n"},
      {{"read", "--from", "x", "1"}, "tbmsg: not a message number: x\n"},
      {{"check", "x"}, "tbmsg: not a conference number: x\n"},
      {{"--bbs"}, "tbmsg: --bbs needs a value\n"},
      {{"--bbs=", "check"}, "tbmsg: --bbs needs a directory\n"},
      {{"--verbose", "check"}, "tbmsg: unknown option: --verbose\n"},
      {{"list", "1", "--since", "2024-13-01"},
       "tbmsg: --since takes a date as 2024-03-05 or 2024-03-05T09:07: 2024-13-01\n"},
      {{"list", "1", "--since=03/05/24"},
       "tbmsg: --since takes a date as 2024-03-05 or 2024-03-05T09:07: 03/05/24\n"},
      {{"list", "1", "--last", "0"}, "tbmsg: --last takes a number of messages from 1 to 65535: 0\n"},
      {{"list", "1", "--last", "-2"}, "tbmsg: --last takes a number of messages from 1 to 65535: -2\n"},
      {{"list", "1", "--to", " "}, "tbmsg: --to needs a name\n"},
      {{"list", "1", "--to"}, "tbmsg: --to needs a value\n"},
      {{"check", "--last", "2"}, "tbmsg: --since, --to and --last belong to list and read\n"},
      {{"read", "1", "4", "--to", "x"},
       "tbmsg: read CONF NUMBER shows one message: no --since, --to or --last with it\n"},
  };
  for (const Case& c : cases) {
    // No base is set up here, yet the errors speak of the command line: the arguments are checked
    // before a base is looked for.
    ToolResult r = tbmsgtest::tbmsg(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    // The same hint follows the message in all these cases, and nothing goes to standard output.
    EXPECT_EQ(r.err, std::string(c.err) + "Try 'tbmsg --help'.\n");
    EXPECT_EQ(r.out, "");
  }
  // Help is given even after a command that lacks its conference number, and it counts as success.
  ToolResult help = tbmsgtest::tbmsg({"list", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("Usage: tbmsg [--bbs DIR] [--json] COMMAND ...\n"), 0u);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

// Five messages over three days of two centuries' worth of year digits,
// to three recipients, one of them named in code page 437.
class Filtered : public ::testing::Test {
 protected:
  void SetUp() override {
    struct Posting {
      platform::LocalTime when;
      const char* text;
    };
    // Posted in this order, they become messages 1 to 5, the numbers the tests refer to. Message 1
    // has a year before 2000, message 4 falls exactly on midnight, and its recipient has u and o
    // with umlauts as code page 437 bytes.
    const Posting postings[] = {
        {{1999, 12, 31, 23, 59, 0}, "JOHN smith\nold\n"},
        {{2024, 3, 5, 9, 7, 0}, "mary JONES\nfirst\n"},
        {{2024, 3, 5, 18, 30, 0}, "JOHN smith\nsecond\n"},
        {{2024, 3, 6, 0, 0, 0}, "J\x81rgen M\x94ller\nthird\n"},
        {{2024, 3, 7, 12, 0, 0}, "john SMITH\nfourth\n"},
    };
    for (const Posting& p : postings) {
      // The clock must be set before the posting, which takes the header's date from it.
      testsupport::fake.now = p.when;
      base.post(1, p.text);
    }
  }
  Base base;
};

TEST_F(Filtered, SinceToAndLastPickTheSameMessagesForListAndRead) {
  struct Case {
    std::vector<std::string> filters;
    std::vector<int> numbers;  // the messages shown
  };
  // A date without a time means from midnight, and a message at the very minute given is kept:
  // 18:30 includes message 3, while 09:08 leaves out message 2 at 09:07. A name must match in full
  // but in either case, so John finds nothing; the umlauts are given as Unicode and still match
  // the stored bytes. Asking for the last 9 of 5 messages gives all 5.
  const Case cases[] = {
      {{"--since", "2024-03-05"}, {2, 3, 4, 5}},
      {{"--since", "2024-03-05T09:08"}, {3, 4, 5}},
      {{"--since=2024-03-05 18:30"}, {3, 4, 5}},
      {{"--since", "2024-03-08"}, {}},
      {{"--since", "1999-12-31"}, {1, 2, 3, 4, 5}},
      {{"--to", "john smith"}, {1, 3, 5}},
      {{"--to", "JOHN SMITH", "--since", "2024-01-01"}, {3, 5}},
      {{"--to", "J\u00fcrgen M\u00f6ller"}, {4}},
      {{"--to", "John"}, {}},
      {{"--last", "2"}, {4, 5}},
      {{"--last=9"}, {1, 2, 3, 4, 5}},
      {{"--to", "john smith", "--last", "1"}, {5}},
      {{"--from", "3", "--to", "john smith"}, {3, 5}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (int n : c.numbers) shown += std::to_string(n) + " ";
    // Looks at the first filter alone, so a case that uses --from has to begin with it.
    bool from = c.filters[0] == "--from";
    std::vector<std::string> read = {"--json", "read", "1"};
    read.insert(read.end(), c.filters.begin(), c.filters.end());
    ToolResult r = base.tool(read);
    // When no message passes, read exits 1 as it does for a missing number, but list exits 0,
    // because an empty list is still an answer.
    EXPECT_EQ(r.status, c.numbers.empty() ? 1 : 0) << shown;
    EXPECT_EQ(numbers(r.out), c.numbers) << r.out;
    if (from) continue;  // --from belongs to read
    std::vector<std::string> list = {"--json", "list", "1"};
    list.insert(list.end(), c.filters.begin(), c.filters.end());
    r = base.tool(list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(numbers(r.out), c.numbers) << r.out;
    // Takes off --json, which is the first word, to get the plain form of the same request.
    list.erase(list.begin());
    r = base.tool(list);
    // The total stays 5 whatever the filters are, with the number shown beside it, so a filtered
    // list is not mistaken for the whole conference.
    EXPECT_NE(r.out.find("Conference 1: 5 messages, " + std::to_string(c.numbers.size()) + " shown\n"),
              std::string::npos)
        << r.out;
  }
  ToolResult none = base.tool({"read", "1", "--since", "2030-01-01"});
  EXPECT_EQ(none.status, 1);
  // The wording names the filters as the reason, since the conference itself is not empty.
  EXPECT_EQ(none.out, "No message in conference 1 passes the filters.\n");
}

TEST_F(Filtered, JsonGivesEachDateInIso8601BesideTheHeadersText) {
  ToolResult r = base.tool({"--json", "list", "1", "--last", "5"});
  // The first group is the header's own text without quotes; the second keeps its quotes, so a
  // null can be told from a string.
  std::regex pair("\"date_time\":\"([^\"]*)\",\"date_iso\":(null|\"[^\"]*\")");
  std::vector<std::string> got;
  for (std::sregex_iterator i(r.out.begin(), r.out.end(), pair), end; i != end; ++i)
    got.push_back((*i)[1].str() + " = " + (*i)[2].str());
  // The header stores two digits of the year, so 99 has to come back as 1999 and 24 as 2024.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "12/31/99 23:59 = \"1999-12-31T23:59\"", "03/05/24 09:07 = \"2024-03-05T09:07\"",
                     "03/05/24 18:30 = \"2024-03-05T18:30\"", "03/06/24 00:00 = \"2024-03-06T00:00\"",
                     "03/07/24 12:00 = \"2024-03-07T12:00\""}));
  EXPECT_NE(base.tool({"--json", "read", "1", "4"}).out.find("\"date_iso\":\"2024-03-06T00:00\""),
            std::string::npos);
  // A header whose date is not of the form: null, and never let through --since.
  struct Case {
    const char* text;
    const char* iso;
  };
  // Years 00 to 79 belong to the 2000s and 80 to 99 to the 1900s: 79 gives 2079 and 80 gives 1980.
  // Month, day, hour and minute are checked for range, and the length must be exact, so missing
  // leading zeros or a trailing space give an empty string.
  const Case cases[] = {
      {"03/05/24 09:07", "2024-03-05T09:07"}, {"01/01/00 00:00", "2000-01-01T00:00"},
      {"12/31/79 23:59", "2079-12-31T23:59"}, {"01/01/80 00:00", "1980-01-01T00:00"},
      {"13/05/24 09:07", ""},                 {"03/32/24 09:07", ""},
      {"03/05/24 24:00", ""},                 {"03/05/24 09:60", ""},
      {"3/5/24 9:07", ""},                    {"03-05-24 09:07", ""},
      {"", ""},                               {"03/05/24 09:07 ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tbmsg::iso_date_time(c.text), c.iso) << c.text;
  // The date opens the record, so this spoils the month of message 1 and leaves the rest of its
  // header alone.
  tbmsgtest::patch(base.conf_file(1, "PTR"), 0, {'x', 'x'});
  // No two-digit year can mean a date before 1980-01-01, so message 1 is missing because its date
  // cannot be read, not because it is too old.
  r = base.tool({"--json", "list", "1", "--since", "1980-01-01"});
  EXPECT_EQ(numbers(r.out), (std::vector<int>{2, 3, 4, 5}));
  // Without a filter the message is still listed, with the damaged text as it stands.
  EXPECT_NE(base.tool({"--json", "list", "1"}).out.find("\"date_time\":\"xx/31/99 23:59\",\"date_iso\":null"),
            std::string::npos);
}

}  // namespace
