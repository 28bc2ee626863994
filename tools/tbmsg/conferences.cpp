// The `conferences` command: every record of MCONF.DAT with its number, the
// messages its header file holds and its highest message number, so that a
// sysop sees which number to give the importer in kolva.cfg.
#include <cstdio>
#include <string>

#include "bbsdata/files.h"
#include "tools/tbmsg/base.h"
#include "tools/tbmsg/commands.h"

namespace tbmsg {

void conferences_command(const Args& args, MessageBase& base, Output& out) {
  out.context = "MCONF.DAT";
  std::uint16_t count = base.conference_count();
  std::string rows;
  if (!args.json) {
    out.text += count == 0 ? "MCONF.DAT holds no conference.\n"
                           : "conference  messages  highest number\n";
  }
  for (std::uint32_t n = 1; n <= count; ++n) {
    auto c = static_cast<std::uint16_t>(n);
    out.context = "conference " + std::to_string(c);
    std::int32_t highest = base.highest(c);
    std::uint16_t messages = base.open_conference(c).ptr_count();
    if (args.json) {
      rows += (rows.empty() ? "{" : ",{") + std::string("\"conference\":") + std::to_string(c) +
              ",\"messages\":" + std::to_string(messages) +
              ",\"highest\":" + std::to_string(highest) + "}";
      continue;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%10u  %8u  %14d\n", unsigned{c}, unsigned{messages},
                  highest);
    out.text += line;
  }
  if (args.json) out.text += "{\"conferences\":[" + rows + "]}\n";
}

}  // namespace tbmsg
