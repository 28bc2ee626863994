// The `check` command: every conference of MCONF.DAT (or the ones named) and
// the user indexes, one line per finding, and the exit status that says
// whether a fault was found.
#include <string>

#include "bbsdata/files.h"
#include "tools/tbmsg/base.h"
#include "tools/tbmsg/check.h"
#include "tools/tbmsg/commands.h"
#include "tools/tbmsg/show.h"
#include "tools/tbmsg/tbmsg.h"

namespace tbmsg {
namespace {

// Runs the checks over the conferences asked for and then over the user indexes, and turns the
// findings into text or JSON and an exit status. The findings of each part are counted in a Tally,
// which gives that part's verdict and is added to the total behind the status. Text goes into the
// output as each conference is done, while JSON rows are gathered apart and wrapped at the end,
// once the totals are known.
struct Tally {
  int faults = 0;
  int notes = 0;
};

Tally tally(const std::vector<Finding>& findings) {
  Tally t;
  // The conditional yields the counter itself, not a copy, so the ++ changes t.
  for (const Finding& f : findings) (f.severity == Severity::fault ? t.faults : t.notes)++;
  return t;
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Notes alone leave the verdict at sound: two notes give "sound, 2 notes", one of each kind gives
// "1 fault, 1 note".
std::string verdict(const Tally& t) {
  std::string v = t.faults == 0 ? "sound" : plural(t.faults, "fault", "faults");
  if (t.notes > 0) v += ", " + plural(t.notes, "note", "notes");
  return v;
}

void findings_text(std::string& text, const std::string& who, const std::vector<Finding>& list) {
  for (const Finding& f : list)
    text += who + ": " + (f.severity == Severity::fault ? "fault: " : "note: ") +
            terminal_text(f.text) + "\n";
}

std::string findings_json(const std::vector<Finding>& list) {
  std::string j = "[";
  for (const Finding& f : list) {
    // The opening bracket is one character, so a longer string already holds a finding and needs a
    // comma.
    if (j.size() > 1) j += ",";
    j += std::string("{\"severity\":\"") + (f.severity == Severity::fault ? "fault" : "note") +
         "\",\"kind\":" + json_string(f.kind) + ",\"text\":" + json_string(f.text) + "}";
  }
  return j + "]";
}

MconfInfo mconf_info(MessageBase& base, std::uint16_t number, std::uint16_t count) {
  MconfInfo m;
  m.conference_count = count;
  // Outside 1 to count the highest number is not asked for, and check_conference reports the
  // conference as not listed.
  m.listed = number >= 1 && number <= count;
  if (m.listed) m.highest = base.highest(number);
  return m;
}

struct UserCheck {
  std::uint16_t users = 0;
  bool alias = false;
  std::vector<Finding> findings;
};

UserCheck check_users(const bbsdata::Base& base, Output& out) {
  UserCheck u;
  // Set before the reads, so that an error in one of them is reported under this name.
  out.context = "the user files";
  u.alias = bbsdata::alias_index_enabled(base.read_sysdat1()) != 0;
  u.users = base.open_users().count();
  u.findings = check_user_index(base, "USERS.IDX", u.users);
  // ALIAS.IDX is checked only when the system data enables it; otherwise a missing one is no
  // finding.
  if (u.alias) {
    std::vector<Finding> more = check_user_index(base, "ALIAS.IDX", u.users);
    u.findings.insert(u.findings.end(), more.begin(), more.end());
  }
  return u;
}

}  // namespace

void check_command(const Args& args, MessageBase& base, Output& out) {
  out.context = "MCONF.DAT";
  std::uint16_t count = base.conference_count();
  std::vector<std::uint16_t> numbers = args.conferences;
  // A conference named that MCONF.DAT does not hold is a wrong question,
  // not a damaged base: the same answer as list and read give.
  for (std::uint16_t c : numbers) {
    out.context = "conference " + std::to_string(c);
    // All the numbers are tested before the first check starts, so a wrong one stops the command
    // before it has any results.
    base.require_conference(c);
  }
  // c is 32 bits wide so that a count of 65535 can end the loop; a 16-bit counter would wrap and
  // never exceed it.
  if (numbers.empty())
    for (std::uint32_t c = 1; c <= count; ++c) numbers.push_back(static_cast<std::uint16_t>(c));
  Tally all;
  std::string rows;
  for (std::uint16_t c : numbers) {
    out.context = "conference " + std::to_string(c);
    ConferenceCheck r = check_conference(base, c, mconf_info(base, c, count));
    Tally t = tally(r.findings);
    all.faults += t.faults;
    all.notes += t.notes;
    std::string who = "conference " + std::to_string(c);
    // Text is added at once, so what was found so far can still be printed if a later conference
    // cannot be read.
    if (!args.json) {
      out.text += who + ": " + plural(r.messages, "message", "messages") + ", " + verdict(t) + "\n";
      findings_text(out.text, who, r.findings);
      continue;
    }
    rows += (rows.empty() ? "{" : ",{") + std::string("\"conference\":") + std::to_string(c) +
            ",\"messages\":" + std::to_string(r.messages) +
            ",\"findings\":" + findings_json(r.findings) + "}";
  }
  // The user indexes are checked even when single conferences were named.
  UserCheck u = check_users(base.base(), out);
  Tally ut = tally(u.findings);
  all.faults += ut.faults;
  all.notes += ut.notes;
  // Notes do not change the exit status.
  out.status = all.faults > 0 ? exit_found : exit_ok;
  if (args.json) {
    out.text += std::string("{\"sound\":") + (all.faults == 0 ? "true" : "false") +
                ",\"faults\":" + std::to_string(all.faults) + ",\"notes\":" +
                std::to_string(all.notes) + ",\"conferences\":[" + rows + "],\"users\":{" +
                "\"count\":" + std::to_string(u.users) + ",\"alias_index\":" +
                (u.alias ? "true" : "false") + ",\"findings\":" + findings_json(u.findings) +
                "}}\n";
    return;
  }
  out.text += "user indexes: " + plural(u.users, "user", "users") + ", " + verdict(ut) + "\n";
  findings_text(out.text, "user indexes", u.findings);
  if (all.faults > 0)
    out.text += "The base is damaged: " + verdict(all) + ".\n";
  else if (all.notes > 0)
    out.text += "The base is sound (" + plural(all.notes, "note", "notes") + ").\n";
  else
    out.text += "The base is sound.\n";
}

}  // namespace tbmsg
