// The message files sdmsg.N of the home directory: their names, which stand
// here, and their opening and deleting, never through a link.
#include "run/message_files.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/text.h"

namespace run {
namespace {

std::string safe(const std::string& text) { return console_safe(text.c_str()); }

}  // namespace

int message_number_of(const std::string& name) {
  if (name.size() < 7 || name.size() > 11 || lower_ascii(name.substr(0, 6)) != "sdmsg.") return 0;
  if (name[6] < '1' || name[6] > '9') return 0;  // sdmsg.N has no leading zero
  int n = 0;
  for (std::size_t i = 6; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n <= 32767 ? n : 0;
}

MessageFiles message_files_here() {
  MessageFiles found;
  std::vector<std::string> names;
  if (!platform::ops.list_directory(".", &names)) {
    found.problem = "Unable to list the home directory";
    return found;
  }
  for (const std::string& name : names) {
    int n = message_number_of(name);
    if (n == 0) continue;
    platform::FileStatus st;
    int error = platform::ops.status(name.c_str(), false, &st);
    if (error == platform::error_not_found) continue;  // gone meanwhile
    if (error != 0 && !found.problem) found.problem = "Unable to open: " + upper_ascii(name);
    if (error == 0 && st.kind != platform::FileKind::regular && !found.problem)
      found.problem = "Message file is not a regular file: " + safe(name);
    found.numbers.push_back(n);
  }
  std::sort(found.numbers.begin(), found.numbers.end());
  found.numbers.erase(std::unique(found.numbers.begin(), found.numbers.end()), found.numbers.end());
  return found;
}

platform::File open_message_file(const std::string& name, platform::FileStatus* status) {
  platform::FileStatus st;
  int error = platform::ops.status(platform::host_path(name.c_str()).c_str(), false, &st);
  if (error == platform::error_not_found) return platform::File();
  // A FIFO would hold the run for ever, a link would post what it points to.
  if (error == 0 && st.kind != platform::FileKind::regular)
    kolva::fail("Message file is not a regular file: %s", safe(name).c_str());
  platform::File message = platform::ops.open(name.c_str(), "rn", 0, &error);
  if (!message && error != platform::error_not_found)
    fail_message_open(name);
  if (!message) return message;
  // The file opened must be the one looked at: a link or another file put
  // in its place between the two is never read.
  if (platform::ops.file_status(message, status) != 0 || !platform::same_file(*status, st))
    kolva::fail("Message file replaced while it was opened: %s", safe(name).c_str());
  return message;
}

void delete_message_file(const std::string& name, const platform::FileStatus* posted) {
  if (posted != nullptr) {
    platform::FileStatus now;
    int error = platform::ops.status(platform::host_path(name.c_str()).c_str(), false, &now);
    if (error == platform::error_not_found) return;
    if (error == 0 && !platform::same_file(now, *posted)) return;
  }
  if (platform::ops.remove(name.c_str()) == 0) return;
  std::string detail = kolva::about(name);
  platform::FileStatus st;
  if (platform::ops.status(platform::host_path(name.c_str()).c_str(), false, &st) ==
      platform::error_not_found)
    return;
  kolva::fail_about(detail, "Posted but not deleted: %s", name.c_str());
}

std::vector<char> delete_message_files(const std::vector<std::string>& names,
                                       const std::vector<const platform::FileStatus*>& posted) {
  // Below this, one at a time costs no more.
  constexpr std::size_t together_from = 8;
  std::vector<char> left(names.size(), 1);
  if (names.size() < together_from) return left;
  std::vector<std::string> hosts;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string host = platform::host_path(names[i].c_str());
    platform::FileStatus now;
    int error = platform::ops.status(host.c_str(), false, &now);
    if (error != 0) continue;  // gone, or delete_message_file says why
    left[i] = 0;
    if (!platform::same_file(now, *posted[i])) continue;  // not the file posted
    hosts.push_back(std::move(host));
    which.push_back(i);
  }
  std::vector<int> results;
  platform::ops.remove_many(hosts, &results);
  for (std::size_t j = 0; j < which.size(); ++j)
    if (j >= results.size() || results[j] != 0) left[which[j]] = 1;
  return left;
}

}  // namespace run
