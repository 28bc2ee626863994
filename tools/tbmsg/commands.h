// The tool's commands and what they share: the parsed command line and the
// output gathered for it. Internal to tools/tbmsg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbmsg {

class MessageBase;

struct Args {
  std::string command;  // "list", "read", "check", "conferences"; empty with --help or --version
  std::string bbs_dir;  // --bbs; empty: from SYSDAT2.DAT
  bool json = false;
  bool help = false;
  bool version = false;
  bool from = false;  // read --from
  std::vector<std::uint16_t> conferences;
  std::int32_t number = 0;
  // What list and read show of a conference: messages dated at or after
  // `since` (ISO 8601, "2024-03-05T00:00"; empty: any), to the recipient
  // `to` (ASCII case ignored; `to_given` false: any), and of those the last
  // `last` (0: all).
  std::string since;
  std::string to;
  bool to_given = false;
  std::uint32_t last = 0;
  bool filtered() const { return !since.empty() || to_given || last > 0; }
};

// What a command produced: the text or JSON for `out`, and the exit status.
struct Output {
  std::string text;
  int status = 0;
  // Named in a report when the base cannot be read, e.g. "conference 3".
  std::string context;
  // Looking for the base through SYSDAT2.DAT in the current directory.
  bool locating = false;
};

// Each works on the base it is given; what cannot be read is raised.
void list_command(const Args& args, MessageBase& base, Output& out);
void read_command(const Args& args, MessageBase& base, Output& out);
void check_command(const Args& args, MessageBase& base, Output& out);
void conferences_command(const Args& args, MessageBase& base, Output& out);

// Whether a header passes the filters of `args` other than --last (the
// header's recipient and its date as iso_date_time gives it).
bool matches(const Args& args, const std::string& to_name, const std::string& iso);

// Pads a terminal text (UTF-8) with spaces to `width` characters; never cuts.
std::string pad(const std::string& text, std::size_t width);

}  // namespace tbmsg
