// user-dirs.dirs fuzz target: any text gives no folder or an absolute one, and the Exec and string
// escaping of entries accepts every path an entry may hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/desktop_entry_linux.hpp"
#include "desktop/xdg_dirs_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto dir = zorbel::desktop::desktop_dir_from_user_dirs(input, "/home/fuzz")) {
        if (!dir->is_absolute()) std::abort();
    }

    const auto text = zorbel::desktop::desktop_entry_text({std::filesystem::path(input), std::nullopt, "--tray"});
    if (text.has_value() != zorbel::desktop::entry_path_storable(input)) std::abort();
    if (text) {
        // One line per key: nothing in the path may break a line.
        std::size_t lines = 0;
        for (char c : *text) lines += c == '\n';
        if (lines < 8 || lines > 10) std::abort();
    }
    return 0;
}
