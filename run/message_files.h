// The door's message files sdmsg.N in the home directory, as the run finds,
// opens and deletes them: the files the collection's checks look at and the
// posting reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace run {

// The N of a message file's name "sdmsg.N" (any case, N from 1 to 32767
// without a leading zero), or 0 for any other name.
int message_number_of(const std::string& name);

// The message files sdmsg.N standing in the current directory, in ascending
// order; a problem when the directory cannot be read or one of them is not
// a regular file.
struct MessageFiles {
  std::vector<int> numbers;
  std::optional<std::string> problem;
};
MessageFiles message_files_here();

// Opens a message file for reading as text, never through a link: an empty
// File when nothing is there; raised when it is there but is no regular
// file, cannot be opened, or was replaced between its look and its open.
// *status is the open file's.
platform::File open_message_file(const std::string& name, platform::FileStatus* status);
// Deletes a message file once it is posted; raised when it stays, since the
// next run would post it again. With `posted`, only when the name still
// names that file: what was put there since was never posted, and is left
// for the next run to judge.
void delete_message_file(const std::string& name, const platform::FileStatus* posted = nullptr);
// The posted files of a batch, as delete_message_file deletes each, but
// many at once where it gains (Ops::remove_many): the disk's waits overlap.
// Returns, in order, whether each must still go through
// delete_message_file, which says why one stays.
std::vector<char> delete_message_files(const std::vector<std::string>& names,
                                       const std::vector<const platform::FileStatus*>& posted);

}  // namespace run
