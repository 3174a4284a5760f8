// Starts the launcher's tray where no tray host runs, so that the indicator library falls back to
// a classic tray icon, and ends the list of icon folders it is handed right before an unreadable
// page: a read past the list's end kills this program with SIGSEGV every time, not only when the
// memory after the list happens to be unmapped. Exit status 0: the set-up read only the list.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtk/gtk.h>

#include "desktop/tray.hpp"

namespace {

// One list handed out at a time: the pages holding the copy, and the original it stands for.
struct GuardedList {
    void* pages = nullptr;
    std::size_t size = 0;
    gchar** copy = nullptr;
    gchar** original = nullptr;
};
GuardedList g_list;
std::atomic<bool> g_list_freed{false};

template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool called_from_indicator_library(void* return_address) {
    Dl_info info{};
    return dladdr(return_address, &info) && info.dli_fname && std::strstr(info.dli_fname, "appindicator");
}

// The list's terminating null as the last word of a readable page.
gchar** guarded_copy(gchar** list) {
    const std::size_t count = g_strv_length(list) + 1;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t readable = (count * sizeof(gchar*) + page - 1) / page * page;
    void* pages = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) _exit(4);
    mprotect(static_cast<char*>(pages) + readable, page, PROT_NONE);
    auto* copy = reinterpret_cast<gchar**>(static_cast<char*>(pages) + readable) - count;
    std::memcpy(copy, list, count * sizeof(gchar*));
    g_list = {pages, readable + page, copy, list};
    return copy;
}

}  // namespace

// These replace GTK's and GLib's own for the indicator library (this program is linked so that
// its definitions come first); every other caller gets the library's.
extern "C" void gtk_icon_theme_get_search_path(GtkIconTheme* theme, gchar*** path, gint* n_elements) {
    real<void (*)(GtkIconTheme*, gchar***, gint*)>("gtk_icon_theme_get_search_path")(theme, path, n_elements);
    if (path && *path && !g_list.copy && called_from_indicator_library(__builtin_return_address(0)))
        *path = guarded_copy(*path);
}

extern "C" void g_strfreev(gchar** list) {
    if (list && list == g_list.copy) {
        list = g_list.original;
        munmap(g_list.pages, g_list.size);
        g_list = {};
        g_list_freed = true;
    }
    real<void (*)(gchar**)>("g_strfreev")(list);
}

int main() {
    zorbel::desktop::start_tray({});
    for (int i = 0; i < 200 && !g_list_freed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At once, as the launcher ends, with the desktop thread still running. 3: the library never
    // looked at the icon folders (no classic icon was made).
    _exit(g_list_freed ? 0 : 3);
}
