// Pieces of the platform layer that both hosts' sources share.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The listing behind Ops::list_directory, for both hosts.
bool list_entries(const char* host_dir, std::vector<std::string>* names);

}  // namespace platform
