// The command line of tbmsg: options, the help text, the commands, and the
// one place where a base that cannot be read becomes a message and exit
// status 2.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "tools/tbmsg/base.h"
#include "tools/tbmsg/commands.h"
#include "tools/tbmsg/show.h"
#include "tools/tbmsg/tbmsg.h"
#include "version.h"

namespace tbmsg {
namespace {

// Every text tbmsg writes, here and in the commands, is kept byte for byte
// as sysops and their scripts know it.
constexpr const char* help_text =
    "Usage: tbmsg [--bbs DIR] [--json] COMMAND ...\n"
    "\n"
    "Shows what is in a TriBBS message base and checks it for damage. tbmsg\n"
    "never changes a file: it opens every BBS file read-only and shared, and\n"
    "reads under the same record locks as the importer, so it can run while\n"
    "the BBS nodes are online.\n"
    "\n"
    "Commands:\n"
    "  list CONF                one line per message of conference CONF: number,\n"
    "                           date and time, from, to, subject, the size of the\n"
    "                           stored text and whether it is compressed or plain\n"
    "  read CONF NUMBER         message NUMBER of conference CONF: its header and\n"
    "                           its text\n"
    "  read CONF --from NUMBER  every message from NUMBER on (from the next one\n"
    "                           when NUMBER itself is not there)\n"
    "  read CONF FILTER...      every message that the filters let through\n"
    "  check [CONF...]          checks the conferences named, or every conference\n"
    "                           of MCONF.DAT, and the user indexes USERS.IDX and\n"
    "                           ALIAS.IDX; one line for each thing found\n"
    "  conferences              every conference of MCONF.DAT: its number (the\n"
    "                           one to give in kolva.cfg), the messages it holds\n"
    "                           and its highest message number\n"
    "\n"
    "Filters of list and read:\n"
    "  --since DATE  messages dated DATE or later: 2024-03-05, or with the\n"
    "                time, 2024-03-05T09:07 (the headers keep two digits of\n"
    "                the year: 80 to 99 are 1980 to 1999, the rest 20xx)\n"
    "  --to NAME     messages to NAME (case ignored)\n"
    "  --last N      of the messages left, the last N\n"
    "\n"
    "Options:\n"
    "  --bbs DIR   the BBS main directory. Without it, tbmsg takes it from\n"
    "              SYSDAT2.DAT in the current directory, as the importer does,\n"
    "              so run it in the importer's home directory.\n"
    "  --json      the same results as JSON, for scripts; dates also in ISO\n"
    "              8601 (\"date_iso\", local time), beside the header's text\n"
    "  --help      this text\n"
    "  --version   the version of tbmsg\n"
    "\n"
    "check tells two kinds of findings apart. A fault is damage: the header,\n"
    "index and text files disagree, a text cannot be read back or is longer\n"
    "than TriBBS reads, or the numbers are out of order. A note is a left-over\n"
    "that an interrupted posting leaves behind and the BBS lives with: a text\n"
    "entry no header points to (or a stretch of zero bytes), a gap in the\n"
    "message numbers, a highest message number above the last message.\n"
    "While nodes are posting, a message can look half-written; check again when\n"
    "the base is quiet before acting on a fault.\n"
    "\n"
    "Exit status:\n"
    "  0  done; check found no fault\n"
    "  1  check found a fault; read found no such message, or a text it could\n"
    "     not show whole\n"
    "  2  the message base cannot be read, a conference named is not in\n"
    "     MCONF.DAT, or the command line is wrong\n";

// Thrown by the parsing functions below and caught in tbmsg_main, which prints the text after
// "tbmsg: " and exits before any base is opened.
struct UsageError {
  std::string text;
};

std::uint16_t parse_conference(const std::string& s) {
  char* end = nullptr;
  unsigned long n = std::strtoul(s.c_str(), &end, 10);
  // strtoul alone would accept leading blanks and a sign, and turn "-1" into a huge number, so the
  // string must be digits throughout. A number too long for it comes back as the largest value and
  // fails the range test.
  bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || *end != '\0' || n < 1 || n > 65535)
    throw UsageError{"not a conference number: " + s};
  return static_cast<std::uint16_t>(n);
}

// --since: "2024-03-05", "2024-03-05T09:07" or "2024-03-05 09:07", as the
// ISO text the headers' dates are compared with.
std::string parse_since(const std::string& s) {
  // A bare date begins at midnight, so that the whole day is let through: 2024-03-05 becomes
  // 2024-03-05T00:00.
  std::string t = s.size() == 10 ? s + "T00:00" : s;
  if (t.size() == 16 && t[10] == ' ') t[10] = 'T';
  // A 9 stands for any digit; the other characters must match as they are.
  constexpr std::string_view form = "9999-99-99T99:99";
  bool ok = t.size() == form.size();
  for (std::size_t i = 0; ok && i < form.size(); ++i)
    ok = form[i] == '9' ? (t[i] >= '0' && t[i] <= '9') : t[i] == form[i];
  // Must not be called before ok is known to be true, since it reads as far as position 15 of t.
  // The || below sees to that by testing !ok first.
  auto two = [&](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  // The day is tested against 31 whatever the month, so 2024-02-31 is accepted; it still sorts
  // between February 29 and March 1, which is all the text comparison needs.
  if (!ok || two(5) < 1 || two(5) > 12 || two(8) < 1 || two(8) > 31 || two(11) > 23 || two(14) > 59)
    throw UsageError{"--since takes a date as 2024-03-05 or 2024-03-05T09:07: " + s};
  return t;
}

std::uint32_t parse_last(const std::string& s) {
  // At most five characters keeps the value small enough for any unsigned long. Bad input leaves n
  // at 0, so one test refuses it together with a real 0.
  bool digits = !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
  unsigned long n = digits ? std::strtoul(s.c_str(), nullptr, 10) : 0;
  if (n < 1 || n > 65535) throw UsageError{"--last takes a number of messages from 1 to 65535: " + s};
  return static_cast<std::uint32_t>(n);
}

// Records a filter of list and read.
void set_filter(Args& a, const std::string& option, const std::string& value) {
  // A filter given twice keeps its last value, as each of these assignments overwrites.
  if (option == "--since") a.since = parse_since(value);
  if (option == "--last") a.last = parse_last(value);
  if (option == "--to") {
    // Blanks around the name are cut off, so "  ANN LEE " becomes "ANN LEE"; a value that is empty
    // or all blanks is refused.
    std::size_t first = value.find_first_not_of(' ');
    if (first == std::string::npos) throw UsageError{"--to needs a name"};
    a.to = value.substr(first, value.find_last_not_of(' ') - first + 1);
    a.to_given = true;
  }
}

// Used for both spellings, "--to NAME" and "--to=NAME", so a new filter must be added here as well
// as in set_filter.
bool is_filter(const std::string& option) {
  return option == "--since" || option == "--to" || option == "--last";
}

std::int32_t parse_number(const std::string& s) {
  // One leading minus is allowed, so negative message numbers can be asked for too.
  std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
  bool digits = s.size() > start && s.find_first_not_of("0123456789", start) == std::string::npos;
  // Ten digits are enough for any 32-bit number and always fit a long long, so the range test
  // below sees the true value: 4294967296 has ten digits and is refused there.
  long long n = digits && s.size() - start <= 10 ? std::strtoll(s.c_str(), nullptr, 10) : 0;
  if (!digits || s.size() - start > 10 || n < INT32_MIN || n > INT32_MAX)
    throw UsageError{"not a message number: " + s};
  return static_cast<std::int32_t>(n);
}

// Options may stand anywhere; what remains are the command and its operands.
std::vector<std::string> take_options(int argc, char** argv, Args& a, std::string& from_number) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--help" || s == "-h") {
      a.help = true;
    } else if (s == "--version") {
      a.version = true;
    } else if (s == "--json") {
      a.json = true;
    } else if (s == "--bbs" || s == "--from") {
      if (i + 1 >= argc) throw UsageError{s + " needs a value"};
      // The next argument is taken as the value whatever it looks like, so "--from -5" works, and
      // "--bbs --json" names a directory called --json.
      std::string value = argv[++i];
      if (s == "--bbs" && value.empty()) throw UsageError{"--bbs needs a directory"};
      if (s == "--bbs") a.bbs_dir = value;
      // Kept as text: parse turns it into a number only after it knows that the command is read.
      if (s == "--from") {
        a.from = true;
        from_number = value;
      }
    } else if (is_filter(s)) {
      if (i + 1 >= argc) throw UsageError{s + " needs a value"};
      set_filter(a, s, argv[++i]);
    } else if (s.find('=') != std::string::npos && is_filter(s.substr(0, s.find('=')))) {
      // Splits at the first equals sign, so the value may contain more of them: "--to=A=B" looks
      // for the name A=B.
      set_filter(a, s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
    } else if (s.rfind("--bbs=", 0) == 0) {
      // 6 is the length of "--bbs=".
      a.bbs_dir = s.substr(6);
      if (a.bbs_dir.empty()) throw UsageError{"--bbs needs a directory"};
    } else if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0123456789", 1) != std::string::npos) {
      // Reached by arguments that start with a minus and hold something other than digits after
      // it. There is no equals form of --from, so "--from=5" ends here too.
      throw UsageError{"unknown option: " + s};
    } else {
      // "-5" also comes here, as an operand, which lets "read 1 -5" reach parse_number.
      rest.push_back(s);
    }
  }
  return rest;
}

Args parse(int argc, char** argv) {
  Args a;
  std::string from_number;
  std::vector<std::string> rest = take_options(argc, argv, a, from_number);
  // Help and version need no command. A bad option has been refused by take_options before this,
  // even if --help stands beside it.
  if (a.help || a.version) return a;
  if (rest.empty()) throw UsageError{"no command given"};
  a.command = rest[0];
  std::size_t operands = rest.size() - 1;
  if (a.filtered() && a.command != "list" && a.command != "read")
    throw UsageError{"--since, --to and --last belong to list and read"};
  if (a.command == "list" || a.command == "read") {
    // list takes the conference alone. read takes it alone when --from or a filter picks the
    // messages, and otherwise needs a message number as well.
    std::size_t wanted = a.command == "list" || a.from || a.filtered() ? 1 : 2;
    if (a.from && a.command != "read") throw UsageError{"--from belongs to read"};
    // Catches "read 3 17 --to ANN", which the operand count below would refuse with a less helpful
    // text.
    if (a.command == "read" && a.filtered() && !a.from && operands == 2)
      throw UsageError{"read CONF NUMBER shows one message: no --since, --to or --last with it"};
    // Must come before rest[1] and rest[2] are used: it guarantees that they exist.
    if (operands != wanted)
      throw UsageError{a.command == "list" ? "list needs one conference number"
                                           : "read needs a conference and a message number"};
    a.conferences.push_back(parse_conference(rest[1]));
    // "read 3 17" takes the number from the operands and "read 3 --from 17" from the option; "read
    // 3 --last 5" has none and leaves a.number as it was.
    if (a.command == "read" && (a.from || !a.filtered()))
      a.number = parse_number(a.from ? from_number : rest[2]);
  } else if (a.command == "check") {
    if (a.from) throw UsageError{"--from belongs to read"};
    // Without operands the list stays empty, which check_command takes to mean all conferences.
    for (std::size_t i = 1; i < rest.size(); ++i) a.conferences.push_back(parse_conference(rest[i]));
  } else if (a.command == "conferences") {
    if (a.from) throw UsageError{"--from belongs to read"};
    if (operands != 0) throw UsageError{"conferences takes no operand"};
  } else {
    throw UsageError{"unknown command: " + a.command};
  }
  return a;
}

// parse lets no other command name through, so exactly one of these runs.
void run_command(const Args& args, MessageBase& base, Output& out) {
  if (args.command == "list") list_command(args, base, out);
  if (args.command == "read") read_command(args, base, out);
  if (args.command == "check") check_command(args, base, out);
  if (args.command == "conferences") conferences_command(args, base, out);
}

// `hint`, when not empty, says where the tool looked.
int report_unreadable(const Args& args, const Output& out, const kolva::Error& e,
                      const std::string& hint, std::FILE* stdout_, std::FILE* err) {
  // The context is what the command was working on when the error came, such as "conference 3".
  std::string where = out.context.empty() ? "" : out.context + ": ";
  std::string text = where + e.text();
  // With --json, standard output gets one error object and the results so far are dropped, so that
  // a script does not meet half a document. In text mode those results are printed first. The
  // error stream gets the message in both cases.
  if (args.json) {
    std::fprintf(stdout_, "{\"error\":%s}\n", json_string(text).c_str());
  } else {
    std::fputs(out.text.c_str(), stdout_);  // what was found before
  }
  std::fprintf(err, "tbmsg: cannot read the message base: %s\n", terminal_text(text).c_str());
  if (!hint.empty()) std::fprintf(err, "tbmsg: %s\n", terminal_text(hint).c_str());
  // Still set only if the error came while the base was being looked for without --bbs.
  if (out.locating)
    std::fputs("tbmsg: run it in the importer's home directory, or give --bbs DIR\n", err);
  return exit_unreadable;
}

}  // namespace

bool matches(const Args& args, const std::string& to_name, const std::string& iso) {
  // Folds A to Z alone, independent of the locale; other letters must match exactly.
  auto folded = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
  };
  // Dates in this form sort as text in order of time, so a plain string comparison will do, and a
  // message of exactly the given minute passes. With --since given, a message whose date gave no
  // ISO text is left out.
  if (!args.since.empty() && (iso.empty() || iso < args.since)) return false;
  // The header's name is compared in the form that terminal_text gives it, not as its raw bytes.
  return !args.to_given || folded(terminal_text(to_name)) == folded(args.to);
}

// Counts characters rather than bytes by skipping UTF-8 continuation bytes, those of the form
// 10xxxxxx. "Zoë" is four bytes but three characters, so a width of 5 adds two blanks.
std::string pad(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  // Text that is too wide is returned whole, not cut. The test also keeps width - chars, which is
  // unsigned, from wrapping round.
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

int tbmsg_main(int argc, char** argv, std::FILE* out, std::FILE* err) {
  Args args;
  try {
    args = parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(err, "tbmsg: %s\nTry 'tbmsg --help'.\n", e.text.c_str());
    // A wrong command line shares status 2 with a base that cannot be read.
    return exit_unreadable;
  }
  // Tested before the version, so help wins when both are given.
  if (args.help) {
    std::fputs(help_text, out);
    return exit_ok;
  }
  if (args.version) {
    std::fprintf(out, "tbmsg %s\n", kolva::version);
    return exit_ok;
  }
  Output result;
  // Declared outside the try so that the handler can still ask it for its hint. If the constructor
  // itself threw, it is empty and there is no hint to give.
  std::optional<MessageBase> base;
  try {
    // True only while the base is being opened without --bbs, so an error from the command later
    // on does not bring up the advice about the home directory.
    result.locating = args.bbs_dir.empty();
    base.emplace(args.bbs_dir);
    result.locating = false;
    run_command(args, *base, result);
  } catch (const kolva::Error& e) {
    return report_unreadable(args, result, e, base ? base->hint() : std::string(), out, err);
  }
  // The result is written only after the command has finished; on an error report_unreadable
  // decides what becomes of it.
  std::fputs(result.text.c_str(), out);
  return result.status;
}

}  // namespace tbmsg
