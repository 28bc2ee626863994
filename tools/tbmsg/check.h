// The soundness checks of a message base: one conference's PTR, IDX and TXT
// files against each other and against MCONF.DAT, and the user indexes
// against USERS.DAT.
//
// Findings are returned, never printed. A fault is damage; a note is a
// left-over that an interrupted posting leaves and the BBS lives with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/files.h"

namespace tbmsg {

class MessageBase;

enum class Severity { fault, note };

struct Finding {
  Severity severity = Severity::fault;
  std::string kind;  // a fixed word for scripts, e.g. "count_mismatch"
  std::string text;  // one line for the sysop, raw bytes of the base included
};

// What MCONF.DAT says of a conference.
struct MconfInfo {
  bool listed = false;                 // it has a record there
  std::uint16_t conference_count = 0;  // records of MCONF.DAT
  std::int32_t highest = 0;            // highest_message_number, when listed
};

struct ConferenceCheck {
  std::uint16_t number = 0;
  std::uint16_t messages = 0;  // records of the PTR file
  std::vector<Finding> findings;
};

// Checks one conference of the base.
ConferenceCheck check_conference(const MessageBase& base, std::uint16_t number,
                                 const MconfInfo& mconf);

// Checks the first `user_count` entries of MWORK\<file> (USERS.IDX or
// ALIAS.IDX) of the base: there are that many, they ascend by name hash, and
// each names a user of USERS.DAT.
std::vector<Finding> check_user_index(const bbsdata::Base& base, const char* file,
                                      std::uint16_t user_count);

}  // namespace tbmsg
