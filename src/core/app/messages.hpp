#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/http.hpp"
#include "core/base/json_fields.hpp"

namespace zorbel {

// Bytes of a package received so far; total 0 = the length was not announced.
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
};

// What a download is doing while it reports: receiving the package, checking the part an earlier
// attempt kept (before asking for the rest; downloaded = bytes checked, total = bytes kept), or
// waiting for a server that has sent nothing for a few seconds.
enum class DownloadStage : std::uint8_t { Receiving, CheckingKept, Waiting };

// A decoded picture, 8-bit RGBA rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool empty() const { return width <= 0 || height <= 0; }
};

// A picture on its way to the screen. The UI makes a texture of it the first time it is drawn and
// then drops the pixels, keeping the size: a shown picture without pixels is already a texture,
// which lives as long as some part of the program holds the picture.
using ShownPicture = std::shared_ptr<Picture>;

// Ok (no text) or a finished, player-facing error message.
struct OpResult {
    std::optional<std::string> error;
    bool ok() const { return !error.has_value(); }
    static OpResult success() { return {}; }
    static OpResult failure(std::string text) { return {std::move(text)}; }
};

namespace msg {
struct ChatRequested {};
struct ManifestFetched {
    std::string game_id;
    std::optional<Json> manifest;
    bool play = false;
    bool asked = false;  // the player asked for this check and waits for its answer
};
struct NewsLoaded {
    std::vector<Json> entries;
    std::uint32_t generation = 0;
};
struct NewsPictureLoaded {
    std::string url;
    Picture picture;
    std::size_t index = 0;
    std::uint32_t generation = 0;
};
struct BannerLoaded {
    std::string game_id;
    Picture picture;      // empty when cached
    bool cached = false;  // the picture was saved to the cache folder, to be read from there
};
struct GameDownloadProgress {
    DownloadProgress progress;
    DownloadStage stage = DownloadStage::Receiving;
};
struct GameInstalled {
    std::string game_id;
    OpResult result;
};
struct LauncherUpdateFailed {
    // Which launcher failed, and whether a later try in this run could end otherwise. A lasting
    // failure is about this package (its digest) or, with an empty digest, about every package
    // of the version.
    std::string version;
    std::string sha256;
    bool lasting = false;
};
struct LauncherUpdateReady {
    std::string version;
    std::filesystem::path exe_path;
};
using ApiResponse = ::zorbel::ApiResponse;  // the answer as server access returns it
struct ShowRequested {};
struct UpdateRequested {
    std::string game_id;
};
struct TrayMenuChosen {
    std::uint8_t item = 0;  // 0 Open, 1 Play, 2 Check for updates
};
struct Tick {};
struct ChatManifestFetched {
    std::optional<Json> manifest;
};
struct ChatDownloadProgress {
    DownloadProgress progress;
    DownloadStage stage = DownloadStage::Receiving;
};
struct ChatInstalled {
    OpResult result;
    bool open_when_done = false;
};
struct FolderPicked {
    std::optional<std::filesystem::path> folder;
};
struct OnlineCounts {
    Json document;
};
}  // namespace msg

// The one message type of the results channel; the order of the variants is fixed.
using BgResult = std::variant<msg::ChatRequested, msg::ManifestFetched, msg::NewsLoaded, msg::NewsPictureLoaded,
                              msg::BannerLoaded, msg::GameDownloadProgress, msg::GameInstalled,
                              msg::LauncherUpdateFailed, msg::LauncherUpdateReady, msg::ApiResponse,
                              msg::ShowRequested, msg::UpdateRequested, msg::TrayMenuChosen, msg::Tick,
                              msg::ChatManifestFetched, msg::ChatDownloadProgress, msg::ChatInstalled,
                              msg::FolderPicked, msg::OnlineCounts>;

static_assert(std::variant_size_v<BgResult> == 19);

}  // namespace zorbel
