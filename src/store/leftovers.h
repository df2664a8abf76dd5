// What a process killed in the middle of a write leaves in the data folder, removed at start-up
// (under the AppState lock, after an interrupted restore was undone): temporary siblings, copies
// and sealed files still under their temporary names, backup staging folders, download folders, and the empty
// folder a restore made for what it was about to set aside.
#pragma once

#include <filesystem>

namespace quorvel {

// Removes only files and folders that never became complete: nothing under a final name, and
// no set-aside folder with anything in it. Failures are ignored (the next start tries again).
void remove_interrupted_leftovers(const std::filesystem::path& data_dir);

}  // namespace quorvel
