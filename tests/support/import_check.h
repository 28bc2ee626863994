// One input through the whole import run, in-process on a fresh sample BBS
// in a temporary tree, and what it posted checked against the rules of the
// body: the run's fuzz target (fuzz/run_target.cpp) and the generated runs
// of the reliability tests share it. POSIX only: it lays out its trees
// through the POSIX drive mapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

// The input is kolva.cfg, then up to four message files, parts separated by
// "\n=====\n". Every call is one more import of the same importer, as a
// watcher's. A finding is printed and aborts the process.
void import_and_check(const std::uint8_t* data, std::size_t size);

}  // namespace testsupport
