// Fuzz target over the whole import run: the testing library's import check
// (tests/support/import_check.h) on every input.
#include <cstddef>
#include <cstdint>

#include "tests/support/import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testsupport::import_and_check(data, size);
  return 0;
}
