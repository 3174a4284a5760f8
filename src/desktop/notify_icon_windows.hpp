#pragma once
// The notification-area icon made by the tray (tray_windows.cpp), as the rest of the Windows desktop
// layer uses it: notifications are balloons of that icon, and the icon leaves with the process.
#include <string>

namespace zorbel::desktop {

// Shows a balloon with this title and body on the icon; the shell cuts texts longer than its
// fields (63 and 255 UTF-16 units). Desktop thread only. False when there is no icon to show it.
bool show_balloon(const std::wstring& title, const std::wstring& body);

// Takes the icon out of the notification area, so that a process ending at once leaves no dead
// icon behind (the shell only notices one when the pointer crosses it). Any thread.
void remove_notify_icon();

}  // namespace zorbel::desktop
