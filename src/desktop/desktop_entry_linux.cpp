#include "desktop/desktop_entry_linux.hpp"

#include "core/base/utf8_text.hpp"

namespace zorbel::desktop {

std::string quote_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$':
        case '\\':
            out += '\\';
            out += c;
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string escape_string_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == ' ' && (i == 0 || i + 1 == value.size()))
            out += "\\s";
        else
            out += c;
    }
    return out;
}

bool entry_path_storable(std::string_view path) {
    if (!is_valid_utf8(path)) return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::optional<std::string> desktop_entry_text(const LauncherEntry& entry) {
    const std::string exe = entry.exe.string();
    const std::string folder = entry.exe.parent_path().string();
    const std::string icon = entry.icon ? entry.icon->string() : "";
    if (!entry_path_storable(exe) || !entry_path_storable(icon)) return std::nullopt;

    // Quoting first, then the string escapes: a reader undoes them in the other order.
    std::string exec = quote_exec_argument(exe);
    // GLib and KIO look the program up before they turn "%%" back into "%", so an executable
    // whose path holds a "%" would never be found; "env" is found and gets the expanded path.
    if (exe.find('%') != std::string::npos) exec = "env " + exec;
    if (!entry.exec_options.empty()) exec += " " + entry.exec_options;

    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Zorbel Launcher\n";
    text += "Comment=Install, update and play the Zorbel games\n";
    text += "Exec=" + escape_string_value(exec) + "\n";
    if (!folder.empty()) text += "Path=" + escape_string_value(folder) + "\n";
    if (!icon.empty()) text += "Icon=" + escape_string_value(icon) + "\n";
    text += "Terminal=false\n";
    text += "Categories=Game;\n";
    text += "StartupWMClass=Zorbel Launcher\n";
    return text;
}

}  // namespace zorbel::desktop
