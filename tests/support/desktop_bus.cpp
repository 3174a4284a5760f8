#include "support/desktop_bus.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

// POSIX leaves this for the program to declare; it is handed to the daemon so that it runs with
// the test's environment.
extern char** environ;

namespace zorbel::test {

namespace {

// The bus of a desktop that has only what the test brings. Without service folders nothing is
// started on demand: the accessibility bus that GTK asks for would otherwise be launched from
// here, outlive the test holding its output open, and slow or stall the next GTK start.
constexpr const char* BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

// Failure is not thrown: each early return, a failed spawn and a timeout all leave address_
// without a value from the daemon. It is assigned only at the end, after a complete line has been
// read.
PrivateBus::PrivateBus() {
    char folder[] = "/tmp/zorbel-bus-XXXXXX";
    if (!mkdtemp(folder)) return;
    // Set only once the folder exists, because the destructor takes a non-empty value to mean
    // there is something to remove, even if a later step fails.
    config_folder_ = folder;
    const std::string config = config_folder_ + "/bus.conf";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
        std::fputs(BUS_CONFIG, f);
        std::fclose(f);
    } else {
        return;
    }
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's stdout becomes the write end of the pipe, which is where --print-address=1
    // sends the address. The read end is closed in the child because only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string config_arg = "--config-file=" + config;
    // argv needs writable char pointers, hence arrays rather than literals. With --nofork the
    // daemon stays the spawned process, so pid_ is the one the destructor has to stop; a daemon
    // that forked would leave pid_ naming a process that had already exited.
    char arg0[] = "dbus-daemon", arg2[] = "--nofork", arg3[] = "--nopidfile", arg4[] = "--print-address=1";
    char* argv[] = {arg0, config_arg.data(), arg2, arg3, arg4, nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or read() would never report end of file if
    // the daemon died before printing.
    close(out[1]);
    std::string line;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Output may arrive in pieces, so it is gathered until a newline shows up: "unix:path=/tmp/a"
    // followed by "bc,guid=1\n" gives one address. Each poll waits at most 100 ms, so the
    // ten-second limit is checked even when the daemon stays silent.
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        // Zero means the daemon closed its output, normally by exiting, so waiting longer is
        // pointless.
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // The newline is left out of the address. Without one the text is incomplete and is dropped,
    // since a cut-off address could not be connected to.
    if (const auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the daemon so that no zombie remains, and ensures it has ended before its config
        // is deleted.
        waitpid(pid_, nullptr, 0);
    }
    if (!config_folder_.empty()) {
        // The file goes first because rmdir removes only an empty folder.
        std::remove((config_folder_ + "/bus.conf").c_str());
        rmdir(config_folder_.c_str());
    }
}

namespace {

// GDBus checks incoming calls against this description before a handler runs, so the handlers can
// unpack arguments without checking their types. A method or property added to a handler must be
// declared here too.
constexpr const char* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

constexpr const char* NOTIFICATIONS_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Limits how long a test waits for a peer that does not answer; a timed-out synchronous call
// returns null, like a failed one.
constexpr int CALL_TIMEOUT_MS = 5000;

}  // namespace

// Shared by the test thread and the loop thread. The settings, connection and ready flag are in
// place before the constructor returns, so only the two record lists need the mutex.
struct DesktopStandIns::Impl {
    std::string address;
    bool want_tray = false;
    bool want_notifications = false;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
    bool ready = false;

    // Guards shown and items, which the handlers append to while the test may be reading. It is
    // held only for the list access, never across a bus call.
    std::mutex mutex;
    std::vector<ShownNotification> shown;
    std::vector<std::pair<std::string, std::string>> items;

    static void watcher_call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* arg = nullptr;
            g_variant_get(params, "(&s)", &arg);
            std::pair<std::string, std::string> item{sender, arg};
            // An argument starting with a slash is an object path on the caller's own connection;
            // anything else is a service name whose item sits at the standard path. From sender
            // ":1.7", "/org/app/item" gives (":1.7", "/org/app/item"), while "org.app.Tray" gives
            // ("org.app.Tray", "/StatusNotifierItem").
            if (arg[0] != '/') item = {arg, "/StatusNotifierItem"};
            {
                std::lock_guard lock(self->mutex);
                self->items.push_back(item);
            }
            g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (item.first + item.second).c_str()), nullptr);
        }
        // Every call gets an empty reply, including a host registration, which records nothing.
        // Without a reply the caller would wait for its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Claims a tray host is present, since applications may hide their icon or fall back to
        // another kind when none is.
        if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder list;
        // The element type is given up front so that an empty list is still a valid "as" value.
        // This branch serves the one remaining declared property, the registered items.
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex);
        for (const auto& [service, path] : self->items) g_variant_builder_add(&list, "s", (service + path).c_str());
        return g_variant_builder_end(&list);
    }

    static void notifications_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(method, "Notify") == 0) {
            const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
            guint32 replaces = 0;
            g_variant_get_child(params, 0, "&s", &app);
            g_variant_get_child(params, 1, "u", &replaces);
            g_variant_get_child(params, 2, "&s", &icon);
            g_variant_get_child(params, 3, "&s", &title);
            g_variant_get_child(params, 4, "&s", &body);
            guint32 id = 0;
            {
                std::lock_guard lock(self->mutex);
                self->shown.push_back({app, title, body});
                // Ids are the list length after the append, so the first is 1; the notification
                // protocol does not allow 0. A notification that replaces an earlier one is
                // recorded as a further entry with a new id.
                id = static_cast<guint32>(self->shown.size());
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (std::strcmp(method, "GetCapabilities") == 0) {
            // Only "body" is announced, so a client that checks for action support finds none.
            const gchar* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (std::strcmp(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "stand-in", "zorbel-tests", "1", "1.2"));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Exports the object before asking for the name, so that a client which sees the name appear
    // can call it at once. Returns true only if both steps succeed.
    bool export_and_own(const char* xml, const char* path, const char* name, GDBusInterfaceMethodCallFunc call,
                        GDBusInterfaceGetPropertyFunc property) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        if (!info) return false;
        const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
        const guint id = g_dbus_connection_register_object(connection, path, info->interfaces[0], &vtable, this,
                                                           nullptr, nullptr);
        // The registration holds its own reference to the interface description and its own copy
        // of the vtable, so both locals may go away here.
        g_dbus_node_info_unref(info);
        if (id == 0) return false;
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name, 4u /* do not queue */),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                                                      nullptr, nullptr);
        if (!reply) return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result == 1;  // primary owner
    }

    void run(std::promise<bool>& started) {
        // Must come before the objects are registered: GDBus delivers their method calls to the
        // context that is the thread default at registration, and this is the one the loop below
        // runs.
        g_main_context_push_thread_default(context);
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool ok = connection != nullptr;
        if (ok && want_tray)
            ok = export_and_own(WATCHER_XML, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", watcher_call,
                                watcher_property);
        if (ok && want_notifications)
            ok = export_and_own(NOTIFICATIONS_XML, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                notifications_call, nullptr);
        // The constructor is blocked on this, and the promise lives on its stack, so it must not
        // be touched afterwards. The loop runs even after a failure, which lets the destructor
        // stop the thread the same way in both cases.
        started.set_value(ok);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    }

    // Blocks the calling thread, so it belongs on the test thread and not in a handler. It takes
    // over a floating params value. An error, a timeout or a reply of another type gives null;
    // otherwise the caller must unref the result.
    GVariant* call(const std::string& service, const std::string& path, const char* interface, const char* method,
                   GVariant* params, const char* reply_type) {
        return g_dbus_connection_call_sync(connection, service.c_str(), path.c_str(), interface, method, params,
                                           G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                                           nullptr, nullptr);
    }

    // Returns a copy, so the lock is released before the caller starts a bus call that could take
    // seconds.
    std::optional<std::pair<std::string, std::string>> first_item() {
        std::lock_guard lock(mutex);
        if (items.empty()) return std::nullopt;
        return items.front();
    }

    // Top-level menu entries: (id, label or "-").
    std::vector<std::pair<int, std::string>> menu_entries() {
        std::vector<std::pair<int, std::string>> out;
        const auto item = first_item();
        if (!item) return out;
        // The item does not carry its menu; its Menu property names the object path where the menu
        // is exported, on the same service.
        GVariant* menu = call(item->first, item->second, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        if (!menu) return out;
        GVariant* boxed = nullptr;
        g_variant_get(menu, "(v)", &boxed);
        const std::string menu_path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(menu);
        const gchar* props[] = {"label", "type", "visible", nullptr};
        // Asks for the children of root entry 0, one level deep, with just the three listed
        // properties. The reply is a revision followed by the root as (id, properties, children),
        // hence child 1 for the root and then child 2 for its children.
        GVariant* layout = call(item->first, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, 1, props), "(u(ia{sv}av))");
        if (!layout) return out;
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* child_box = g_variant_get_child_value(children, i);
            // Each child is wrapped in a variant and has to be unboxed before its id and
            // properties can be read.
            GVariant* child = g_variant_get_variant(child_box);
            gint32 id = 0;
            g_variant_get_child(child, 0, "i", &id);
            GVariant* properties = g_variant_get_child_value(child, 1);
            const gchar* type = nullptr;
            const gchar* label = nullptr;
            // Absent properties keep these defaults: an entry without "visible" counts as shown,
            // and one without "label" gets an empty text.
            gboolean visible = TRUE;
            g_variant_lookup(properties, "type", "&s", &type);
            g_variant_lookup(properties, "label", "&s", &label);
            g_variant_lookup(properties, "visible", "b", &visible);
            // Type and label point into properties, so the entry is stored before that is
            // released. A separator becomes "-" whatever its label, and a hidden entry is left
            // out, so it can be neither listed nor clicked.
            if (visible) out.emplace_back(id, type && std::strcmp(type, "separator") == 0 ? "-" : (label ? label : ""));
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(child_box);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
        return out;
    }

    // Needs a registered item. click_menu_item calls it only after menu_entries has returned an
    // entry, and items are never removed from the list. A failed query gives an empty path.
    std::string menu_path() {
        const auto item = first_item();
        GVariant* menu = call(item->first, item->second, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        if (!menu) return {};
        GVariant* boxed = nullptr;
        g_variant_get(menu, "(v)", &boxed);
        std::string path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(menu);
        return path;
    }
};

DesktopStandIns::DesktopStandIns(const std::string& bus_address, bool tray_host, bool notifications)
    : impl_(std::make_unique<Impl>()) {
    impl_->address = bus_address;
    impl_->want_tray = tray_host;
    impl_->want_notifications = notifications;
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    std::promise<bool> started;
    std::future<bool> done = started.get_future();
    impl_->thread = std::thread([this, &started] { impl_->run(started); });
    // Waits until the services are exported or have failed, so a program started after the
    // constructor finds them on the bus.
    impl_->ready = done.get();
}

DesktopStandIns::~DesktopStandIns() {
    // The quit is queued on the loop's own context and runs inside the loop. Quitting directly
    // from here could come before g_main_loop_run has started and be lost, leaving join() waiting
    // forever.
    g_main_context_invoke(
        impl_->context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    // Once the thread has ended no handler can run, so the connection and the state they use can
    // be released.
    impl_->thread.join();
    if (impl_->connection) {
        g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
        g_object_unref(impl_->connection);
    }
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

bool DesktopStandIns::ready() const { return impl_->ready; }

std::vector<ShownNotification> DesktopStandIns::notifications() {
    std::lock_guard lock(impl_->mutex);
    return impl_->shown;
}

std::vector<std::pair<std::string, std::string>> DesktopStandIns::items() {
    std::lock_guard lock(impl_->mutex);
    return impl_->items;
}

// Asks the first registered item. Strings and object paths come back as text and booleans as
// "true" or "false"; a value of another type gives nullopt, just as a missing item or a failed
// call does.
std::optional<std::string> DesktopStandIns::item_property(const std::string& name) {
    const auto item = impl_->first_item();
    if (!item) return std::nullopt;
    GVariant* reply = impl_->call(item->first, item->second, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(value, nullptr);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        out = g_variant_get_boolean(value) ? "true" : "false";
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

std::vector<std::string> DesktopStandIns::menu_labels() {
    std::vector<std::string> out;
    for (const auto& [id, label] : impl_->menu_entries()) out.push_back(label);
    return out;
}

// Clicks the first visible entry whose label matches exactly. True means the event was sent, not
// that the application has acted on it, so a test must wait for the effect.
bool DesktopStandIns::click_menu_item(const std::string& label) {
    for (const auto& [id, text] : impl_->menu_entries()) {
        if (text != label) continue;
        const auto item = impl_->first_item();
        // Sent as a panel sends it; no answer is awaited, since "Quit" ends the peer before it replies.
        g_dbus_connection_call(impl_->connection, item->first.c_str(), impl_->menu_path().c_str(),
                               "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
        return true;
    }
    return false;
}

bool DesktopStandIns::activate_item(const std::string& method) {
    const auto item = impl_->first_item();
    if (!item) return false;
    // The argument types must match the method's signature or the peer rejects the call: this one
    // takes a single unsigned value, the others are given an x and y position.
    GVariant* params = method == "XAyatanaSecondaryActivate" ? g_variant_new("(u)", 0u) : g_variant_new("(ii)", 10, 10);
    // Unlike a menu click this waits for the reply, so true means that the item accepted the call.
    GVariant* reply = impl_->call(item->first, item->second, "org.kde.StatusNotifierItem", method.c_str(), params, "()");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace zorbel::test
