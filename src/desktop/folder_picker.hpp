#pragma once
#include <string>

#include "core/app/results_channel.hpp"

namespace zorbel::desktop {

inline constexpr const char* FOLDER_PICKER_TITLE = "Where should the Zorbel games be installed?";

// Opens the system's folder selection dialog on the desktop thread and returns at once. When the
// dialog closes, exactly one msg::FolderPicked is posted: the chosen folder, or none when the
// player cancelled or no dialog can be shown here. `start_folder` "" opens wherever the system likes.
// While a dialog is already open, a second call is ignored: the open one will answer.
void pick_folder(ResultsTx tx, std::string start_folder);

}  // namespace zorbel::desktop
