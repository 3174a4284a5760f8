#pragma once
// A private D-Bus session with stand-ins of the desktop's tray host and notification service,
// so tests see what the launcher asks of a real desktop without touching the user's session.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorbel::test {

// A dbus-daemon of its own for one test; ended with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // Empty when the daemon could not start.
    const std::string& address() const { return address_; }

private:
    int pid_ = -1;
    std::string address_;
    std::string config_folder_;
};

struct ShownNotification {
    std::string app_name;
    std::string title;
    std::string body;
};

// A tray host (org.kde.StatusNotifierWatcher) and a notification service
// (org.freedesktop.Notifications) on the given bus, each optional, served from a thread of
// their own. The tray side can read a registered item's properties and menu and click items,
// as a desktop panel does.
class DesktopStandIns {
public:
    DesktopStandIns(const std::string& bus_address, bool tray_host, bool notifications);
    ~DesktopStandIns();
    DesktopStandIns(const DesktopStandIns&) = delete;
    DesktopStandIns& operator=(const DesktopStandIns&) = delete;

    bool ready() const;
    std::vector<ShownNotification> notifications();
    // Registered tray items, as "bus name" + "object path".
    std::vector<std::pair<std::string, std::string>> items();
    // A text, object-path or boolean property of the first item, as text; none when unreadable.
    std::optional<std::string> item_property(const std::string& name);
    // The labels of the item's menu, top level, in order; "-" for a separator.
    std::vector<std::string> menu_labels();
    // Clicks the top-level menu item with this label, as a panel does; false when not found.
    bool click_menu_item(const std::string& label);
    // Calls an activation method of the item's StatusNotifierItem interface ("SecondaryActivate",
    // "XAyatanaSecondaryActivate", ...) at a screen point, as a panel does for a click on the
    // icon; false when the item does not answer it.
    bool activate_item(const std::string& method);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorbel::test
