// ZorbelLauncher.exe carries its icon as a resource, which Explorer, the shortcuts (they name the
// program as their icon) and the taskbar show: the project's own pictures, read back through the
// system's resource calls.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/assets.hpp"

namespace zorbel {
namespace {

// The icon group's layout inside a program (the .ico header, with resource numbers for offsets).
#pragma pack(push, 2)
struct GroupHeader {
    WORD reserved, type, count;
};
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

std::span<const std::uint8_t> resource_bytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
    HRSRC found = ::FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) return {};
    return {static_cast<const std::uint8_t*>(data), ::SizeofResource(module, found)};
}

struct ResourceModule {
    HMODULE handle;
    explicit ResourceModule(const wchar_t* path)
        : handle(::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ResourceModule() {
        if (handle) ::FreeLibrary(handle);
    }
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;
};

std::wstring launcher_path() {
    const std::string narrow = ZORBEL_LAUNCHER_EXE;
    return {narrow.begin(), narrow.end()};  // the build folder's path is ASCII
}

TEST(LauncherIcon, TheProgramsIconIsTheProjectsPicturesAndTheSystemShowsIt) {
    const std::wstring exe = launcher_path();
    ResourceModule module(exe.c_str());
    ASSERT_NE(module.handle, nullptr) << "cannot open " << ZORBEL_LAUNCHER_EXE;

    const std::span<const std::uint8_t> group = resource_bytes(module.handle, L"GLFW_ICON", RT_GROUP_ICON);
    ASSERT_GE(group.size(), sizeof(GroupHeader)) << "no icon group named GLFW_ICON";
    GroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));

    // Each picture is one of the assets, byte for byte, under its size.
    struct Expected {
        int side;
        const char* asset;
    };
    const std::vector<Expected> expected = {{256, "icon_256.png"}, {64, "tray_64.png"}};
    ASSERT_EQ(header.count, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        GroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        SCOPED_TRACE(expected[i].asset);
        EXPECT_EQ(entry.width, expected[i].side % 256);
        const std::span<const std::uint8_t> picture = resource_bytes(module.handle, MAKEINTRESOURCEW(entry.id), RT_ICON);
        const std::span<const std::uint8_t> want = asset(expected[i].asset);
        EXPECT_EQ(std::vector<std::uint8_t>(picture.begin(), picture.end()), std::vector<std::uint8_t>(want.begin(), want.end()));
    }

    // The system makes icons of it at the sizes the shell asks for, and finds it as the program's
    // first icon, the one a shortcut naming the program shows.
    for (const int side : {16, 32, 48, 256}) {
        HANDLE icon = ::LoadImageW(module.handle, L"GLFW_ICON", IMAGE_ICON, side, side, 0);
        EXPECT_NE(icon, nullptr) << side;
        if (icon) ::DestroyIcon(static_cast<HICON>(icon));
    }
    HICON large = nullptr;
    EXPECT_EQ(::ExtractIconExW(exe.c_str(), 0, &large, nullptr, 1), 1u);
    EXPECT_NE(large, nullptr);
    if (large) ::DestroyIcon(large);
}

// The manifest the system reads when it starts the program: it runs as the user who started it,
// declares the Windows versions it was made for, and may use paths longer than 260 characters.
TEST(LauncherManifest, RunsAsInvokerOnCurrentWindowsWithLongPaths) {
    ResourceModule module(launcher_path().c_str());
    ASSERT_NE(module.handle, nullptr) << "cannot open " << ZORBEL_LAUNCHER_EXE;
    const std::span<const std::uint8_t> bytes = resource_bytes(module.handle, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_FALSE(bytes.empty()) << "no application manifest";
    const std::string text(bytes.begin(), bytes.end());
    for (const char* wanted : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                               "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                               ">true</longPathAware>"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
}

}  // namespace
}  // namespace zorbel
