#include "desktop/trusted_mark_linux.hpp"

#include <cstdlib>
#include <system_error>

#ifdef ZORBEL_HAVE_GIO
#include <gio/gio.h>
#endif

namespace zorbel::desktop {

#ifdef ZORBEL_HAVE_GIO
namespace {

// Without a session bus, GIO's metadata service may try to autolaunch one, leaving a stray bus
// daemon behind for an attribute nobody reads.
bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

void mark_entry_trusted(const std::filesystem::path& entry) {
    if (!session_bus_present()) return;
    GFile* file = g_file_new_for_path(entry.c_str());
    GError* error = nullptr;
    g_file_set_attribute_string(file, "metadata::trusted", "true", G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(file);
}
#else
void mark_entry_trusted(const std::filesystem::path&) {}
#endif

}  // namespace zorbel::desktop
