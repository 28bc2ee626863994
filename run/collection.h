// The collection's checks: what the door held just before the collection,
// the plan the built-in interpreter follows, the room it needs, and what
// became of each door file after it.
//
// Each check gives the text to show when it finds that the run cannot go on
// safely, and none when all is well. They print nothing, and only
// the check after the collection changes files. The directories are those
// of kolva.cfg's words.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "run/config.h"
#include "run/interpreter.h"

namespace run {

// A file as the collection's checks noted it; `name` as listed.
struct NotedFile {
  std::string name;
  platform::FileStatus status;
};

// The door's files sdmsg.N by their numbers; a problem when the door cannot
// be read.
using DoorMessages = std::vector<std::pair<int, NotedFile>>;
std::optional<std::string> list_door_messages(const RunConfig& config, DoorMessages* door);

// True when sdmsg.N here is a copy of the door's file of that number, or the
// start of one (written no earlier than it): a collection was cut short
// before it deleted the door's file, which the next collection copies over
// it. Posting it first would post the message twice, or a part of it. A
// problem when either cannot be read.
bool copy_of_door_file(const RunConfig& config, int n, const DoorMessages& door,
                       std::optional<std::string>* problem);
// What the door held just before the collection (its message files
// sdmsg.N, sorted by name; no other name is ever touched), and the home
// directory's own sdmsg.* files then.
struct CollectionNote {
  std::vector<NotedFile> door;
  std::vector<NotedFile> home;
};
// Notes the door and the home directory; a problem when either cannot be
// read or a door file is not a regular file.
std::optional<std::string> note_collection(const RunConfig& config, CollectionNote* note);
// Keeps of the noted door files those the collection is to take: one file
// of each number (the name that sorts first, byte by byte: SDMSG.1 before
// sdmsg.1; the other waits for the next collection), and with `settled`
// (the watcher's settled look) only the files found there unchanged in
// name, identity, size and time. The rest stay in the door for the next.
void choose_for_collection(CollectionNote* note, const std::vector<NotedFile>* settled);
// The built-in interpreter's plan for the noted files: the door and home
// directories as they are now, by identity. A problem when either cannot be
// looked at.
std::optional<std::string> plan_collection(const RunConfig& config, const CollectionNote& note,
                                           CollectionPlan* plan);
// The home directory's room for the noted door files, with a margin.
std::optional<std::string> room_problem(const CollectionNote& note);
// After the collection, each noted door file must be gone from the door and
// whole in the home directory: where the built-in interpreter ran, the copy
// of exactly what it deleted (it compared the two, byte for byte); after
// another interpreter, a copy of the noted size. A door file still there
// (or one that came later, copied but not deleted) has its home copy
// removed again; "Door file not deleted: NAME" when it is as noted, and
// nothing when it changed since, as it waits for the next collection. A
// door file gone without a whole copy has the part that came through set
// aside as NAME.part (or NAME.part2, ..., never replacing one), so that it
// is never posted: "Door file lost in the collection: NAME". Returns every
// such text.
std::vector<std::string> verify_collection(const RunConfig& config, const CollectionNote& note,
                                           const CollectionPlan& plan);

}  // namespace run
