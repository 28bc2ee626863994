// The commands that show messages: `list` (one line per header) and `read`
// (header and text, found through the index). Texts of the base reach the
// terminal only through terminal_text, and scripts only through json_string.
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "bbsdata/conference.h"
#include "tools/tbmsg/base.h"
#include "tools/tbmsg/commands.h"
#include "tools/tbmsg/show.h"
#include "tools/tbmsg/tbmsg.h"

namespace tbmsg {
namespace {

std::string number_text(long long n) { return std::to_string(n); }

// How a header's text entry stands, in a word for scripts.
const char* entry_problem(const Entry& e) {
  // The state is judged before the flag, so an entry that runs past the end and carries flag 7 is
  // "past_end", not "bad_flag".
  if (e.state == EntryState::outside) return "outside";
  if (e.state == EntryState::past_end) return "past_end";
  if (e.compressed > 1) return "bad_flag";
  return nullptr;
}

// Null for an entry with any problem. json_or_null copes with that; list_line turns the result
// into a std::string, so it must rule out all three problems before it calls this.
const char* form_of(const Entry& e) {
  if (entry_problem(e) != nullptr) return nullptr;
  return e.compressed == 1 ? "compressed" : "plain";
}

std::string json_or_null(const char* word) {
  return word == nullptr ? "null" : json_string(word);
}

// A date that is not of the expected form becomes null; header_json still gives the stored text
// beside it.
std::string iso_json(const std::string& date_time) {
  std::string iso = iso_date_time(date_time);
  return iso.empty() ? "null" : json_string(iso);
}

// Of the records that passed the other filters, those --last keeps.
template <typename T>
void keep_last(const Args& args, std::vector<T>& kept) {
  // The size test keeps the subtraction from reaching before begin(). With 5 kept and --last 2,
  // the first 3 are erased; the order of the rest is unchanged.
  if (args.last > 0 && kept.size() > args.last)
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(args.last));
}

// Leaves the JSON object open: the caller appends its own fields and the closing brace.
std::string header_json(std::uint16_t record, const bbsdata::PtrFields& h) {
  return "{\"record\":" + number_text(record) + ",\"number\":" + number_text(h.message_number) +
         ",\"date_time\":" + json_string(h.date_time) + ",\"date_iso\":" + iso_json(h.date_time) +
         ",\"from\":" + json_string(h.from_name) +
         ",\"to\":" + json_string(h.to_name) + ",\"subject\":" + json_string(h.subject) +
         ",\"text_offset\":" + number_text(h.text_offset);
}

// Continues an open object, hence the leading comma. An entry past the end still reports its
// stored length, though its form is null.
std::string stored_json(const Entry& e) {
  bool head = e.state != EntryState::outside;
  return ",\"stored_length\":" + (head ? number_text(e.stored_length) : std::string("null")) +
         ",\"form\":" + json_or_null(form_of(e));
}

// The widths here must agree with the heading that list_command prints. pad never cuts, so a name
// longer than 20 characters pushes the rest of its line to the right.
void list_line(Output& out, const bbsdata::PtrFields& h, const Entry& e) {
  std::string size = e.state == EntryState::outside ? "-" : number_text(e.stored_length);
  // form_of comes last because it returns null in the cases above it.
  std::string form = e.state == EntryState::outside    ? "no text"
                     : e.state == EntryState::past_end ? "cut short"
                     : e.compressed > 1 ? "flag " + number_text(e.compressed)
                                        : form_of(e);
  char number[16];
  std::snprintf(number, sizeof number, "%7d", h.message_number);
  char stored[16];
  std::snprintf(stored, sizeof stored, "%6s", size.c_str());
  out.text += std::string(number) + "  " + pad(terminal_text(h.date_time), 14) + "  " +
              pad(terminal_text(h.from_name), 20) + "  " + pad(terminal_text(h.to_name), 20) +
              "  " + pad(terminal_text(h.subject), 20) + "  " + stored + "  " + form + "\n";
}

}  // namespace

// Works in two passes: the first collects the record numbers to show, the second reads and formats
// them. args.conferences must not be empty. A problem with an entry appears in its row but, unlike
// in read, leaves out.status as it was.
void list_command(const Args& args, MessageBase& base, Output& out) {
  std::uint16_t c = args.conferences[0];
  out.context = "conference " + number_text(c);
  base.require_conference(c);
  ConferenceFiles f = base.open_conference(c);
  std::vector<std::uint16_t> shown;
  // With 65535 records, ++k wraps to 0, which is still within the count; the test for 0 ends the
  // loop there.
  for (std::uint16_t k = 1; k <= f.ptr_count() && k != 0; ++k) {
    if (!args.filtered()) {
      shown.push_back(k);
      continue;
    }
    bbsdata::PtrFields h = f.read_header(k);
    if (matches(args, h.to_name, iso_date_time(h.date_time))) shown.push_back(k);
  }
  // Done before the heading is written, so that "shown" counts the rows that follow, as in
  // "Conference 3: 120 messages, 5 shown".
  keep_last(args, shown);
  std::string rows;
  if (!args.json) {
    out.text += "Conference " + number_text(c) + ": " + number_text(f.ptr_count()) +
                (f.ptr_count() == 1 ? " message" : " messages") +
                (args.filtered() ? ", " + number_text(shown.size()) + " shown\n" : "\n");
    if (!shown.empty())
      out.text += " number  " + pad("date/time", 14) + "  " + pad("from", 20) + "  " +
                  pad("to", 20) + "  " + pad("subject", 20) + "    size  form\n";
  }
  for (std::uint16_t k : shown) {
    bbsdata::PtrFields h = f.read_header(k);
    // Only the entry's state, flag and stored length are used here; the text itself is not
    // expanded.
    Entry e = f.read_entry(h.text_offset, true);
    if (!args.json) {
      list_line(out, h, e);
      continue;
    }
    if (!rows.empty()) rows += ",";
    rows += header_json(k, h) + stored_json(e) + ",\"problem\":" + json_or_null(entry_problem(e)) +
            "}";
  }
  if (args.json)
    out.text += "{\"conference\":" + number_text(c) + ",\"messages\":[" + rows + "]}\n";
}

// --- read ----------------------------------------------------------------------

namespace {

// One message as read shows it.
struct Shown {
  // The same number addresses the index record and the header record.
  std::uint16_t record = 0;
  bool has_header = false;
  // Without a header only message_number is filled in, from the index.
  bbsdata::PtrFields header;
  Entry entry;
  Text text;
  // Points at a string literal, so moving or copying a Shown needs no care for it.
  const char* problem = nullptr;  // a word for scripts, or none
  std::string problem_text;       // the same for the sysop
};

// The first fault found wins, from the outside in: header, then entry, then text. Each step relies
// on the one before, since show reads an entry only if there is a header and a text only if the
// entry is whole. The words shared with entry_problem must stay the same, as scripts meet them
// from both list and read.
void judge(Shown& s, const ConferenceFiles& f) {
  std::string txt = bbsdata::conference_file_name(f.number(), "TXT");
  if (!s.has_header) {
    s.problem = "no_header";
    s.problem_text = "index record " + number_text(s.record) + " has no header in " +
                     bbsdata::conference_file_name(f.number(), "PTR");
  } else if (s.entry.state == EntryState::outside) {
    s.problem = "outside";
    s.problem_text = "its text_offset lies outside " + txt;
  } else if (s.entry.state == EntryState::past_end) {
    s.problem = "past_end";
    s.problem_text = "its text entry runs past the end of " + txt;
  } else if (s.text.state == TextState::bad_flag) {
    s.problem = "bad_flag";
    s.problem_text = "its compressed flag is " + number_text(s.entry.compressed) +
                     ", neither 0 nor 1";
  } else if (s.text.state == TextState::limit) {
    s.problem = "limit";
    s.problem_text = "its compressed text does not expand";
  } else if (s.text.state == TextState::not_lines) {
    s.problem = "not_lines";
    s.problem_text = "its text does not end with a NUL; shown as it is";
  }
}

Shown show(ConferenceFiles& f, std::uint16_t record, std::int32_t index_number) {
  Shown s;
  s.record = record;
  // The index can hold more records than the header file: with 4 headers, index record 5 has none.
  s.has_header = record <= f.ptr_count();
  // Gives a message without a header its number. Where a header exists, read_header replaces the
  // whole struct and the header's own number is shown.
  s.header.message_number = index_number;
  if (s.has_header) {
    s.header = f.read_header(record);
    s.entry = f.read_entry(s.header.text_offset);
    if (s.entry.state == EntryState::whole) s.text = entry_text(s.entry);
  }
  judge(s, f);
  return s;
}

std::string stored_text(const Shown& s) {
  const Entry& e = s.entry;
  if (e.state == EntryState::outside) return "none";
  std::string t = number_text(e.stored_length) + " bytes stored";
  if (e.compressed == 0) return t + " plain";
  // Any other flag is named in the problem line, so only the size is given.
  if (e.compressed != 1) return t;
  t += " compressed";
  if (s.text.state != TextState::limit) t += ", " + number_text(s.text.length) + " bytes expanded";
  return t;
}

void read_text(Output& out, std::uint16_t c, const Shown& s) {
  const bbsdata::PtrFields& h = s.header;
  out.text += "Message " + number_text(h.message_number) + " in conference " + number_text(c) +
              " (record " + number_text(s.record) + ")\n";
  if (s.has_header) {
    out.text += "Date:    " + terminal_text(h.date_time) + "\n";
    out.text += "From:    " + terminal_text(h.from_name) + "\n";
    out.text += "To:      " + terminal_text(h.to_name) + "\n";
    out.text += "Subject: " + terminal_text(h.subject) + "\n";
    out.text += "Text:    " + stored_text(s) + "\n";
  }
  if (s.problem != nullptr) out.text += "Problem: " + s.problem_text + "\n";
  out.text += "\n";
  for (const std::string& line : s.text.lines) out.text += terminal_text(line) + "\n";
}

std::string read_json(const Shown& s) {
  std::string j = header_json(s.record, s.header);
  // Without a header the fields would be blanks that were never stored, so the object is begun
  // again with just the record and the index's number.
  if (!s.has_header) j = "{\"record\":" + number_text(s.record) + ",\"number\":" +
                         number_text(s.header.message_number);
  j += stored_json(s.entry);
  // A text in state not_lines still counts as text: its length and lines are given along with the
  // problem.
  bool text = s.has_header && s.entry.state == EntryState::whole &&
              s.text.state != TextState::bad_flag && s.text.state != TextState::limit;
  j += ",\"text_length\":" + (text ? number_text(s.text.length) : std::string("null"));
  j += ",\"lines\":[";
  for (std::size_t i = 0; i < s.text.lines.size(); ++i) {
    if (i != 0) j += ',';
    j += json_string(s.text.lines[i]);
  }
  return j + "],\"problem\":" + json_or_null(s.problem) + "}";
}

}  // namespace

void read_command(const Args& args, MessageBase& base, Output& out) {
  std::uint16_t c = args.conferences[0];
  out.context = "conference " + number_text(c);
  base.require_conference(c);
  ConferenceFiles f = base.open_conference(c);
  bool range = args.from || args.filtered();
  // An exact number gives one record, so first and last are equal. --from starts at the record
  // found and runs to the end of the index. Filters without --from start at record 1, and
  // args.number is not used. A negative result means nothing was found, and the loop below does
  // not run.
  std::int32_t first = !range ? f.find_exact(args.number) : args.from ? f.find_from(args.number) : 1;
  std::int32_t last = range ? f.idx_count() : first;
  // With filters, only messages whose header passes them.
  std::vector<Shown> kept;
  // The counter is 32 bits wide, so it can step past 65535 where a 16-bit one would wrap.
  for (std::int32_t r = first; r >= 1 && r <= last; ++r) {
    auto record = static_cast<std::uint16_t>(r);
    Shown s = show(f, record, f.read_index(record).message_number);
    // A record without a header has nothing to match, so it is dropped under any filter, even
    // --last alone.
    if (args.filtered() &&
        (!s.has_header || !matches(args, s.header.to_name, iso_date_time(s.header.date_time))))
      continue;
    kept.push_back(std::move(s));
  }
  // Must follow the loop: --last counts the messages that passed the other filters, not the
  // records walked.
  keep_last(args, kept);
  std::string items;
  // Set before the messages are written; the loop below can only turn it into exit_found, so one
  // faulty message among many decides the status.
  out.status = first < 0 || (args.filtered() && kept.empty()) ? exit_found : exit_ok;
  for (const Shown& s : kept) {
    if (s.problem != nullptr) out.status = exit_found;
    if (args.json) {
      if (!items.empty()) items += ',';
      items += read_json(s);
    } else {
      if (&s != &kept.front()) out.text += "\n";
      read_text(out, c, s);
    }
  }
  // JSON has no sentence for an empty result: the list is empty and the exit status tells.
  if (args.json) {
    // Tested before first < 0, so a --from that finds nothing gets this answer when filters are
    // given too.
    out.text += "{\"conference\":" + number_text(c) + ",\"messages\":[" + items + "]}\n";
  } else if (args.filtered() && kept.empty()) {
    out.text += "No message in conference " + number_text(c) + " passes the filters.\n";
  } else if (first < 0) {
    out.text += "No message " + std::string(args.from ? "numbered " : "") +
                number_text(args.number) + (args.from ? " or above" : "") + " in conference " +
                number_text(c) + ".\n";
  }
}

}  // namespace tbmsg
