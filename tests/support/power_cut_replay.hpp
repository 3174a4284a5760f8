#pragma once
// What a folder can hold after a power cut at any moment of a program's run. A SIGKILL leaves the
// page cache to the kernel, which writes it all out later; a power cut keeps only what was flushed.
// The program runs with write_log_shim.c preloaded, which logs each flush with what it flushed; the
// replay then rebuilds, after every logged step, the folder as the disk holds it:
//   - a folder's entries are the ones it had at its last flush (from before the run when never
//     flushed; none for a folder made during the run),
//   - a file's bytes are the ones it had at its last flush (empty for a new file never written),
//     and unknown ("torn") when it was written since: a cut may keep any part of those writes.
// A name therefore survives only once its folder is flushed, and bytes only once their file is.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/kill_points.hpp"

namespace zorbel::test {

// The preloaded library's settings for a run watching `root`.
EnvChanges write_log_env(const std::filesystem::path& shim, const std::filesystem::path& log,
                         const std::filesystem::path& root, const std::filesystem::path& blobs);

// The bytes a torn file holds in a materialized state: matches no real content.
inline constexpr const char* TORN_FILE_TEXT = "<written, never flushed: any part may be lost>";

class PowerCutReplay {
public:
    // One state of the folder: every path below it ("a/b.txt", folders end in "/") with what it
    // holds: a blob name, "" for an empty file, "?" for a torn one, "/" for a folder.
    struct State {
        std::string after;  // the logged step it follows, for messages
        std::map<std::string, std::string> paths;
    };

    // Takes `root` as it stands now, before the run, as wholly on the disk; its files are copied
    // into `blobs` (the folder the library keeps flushed contents in, on the same file system).
    PowerCutReplay(std::filesystem::path root, std::filesystem::path blobs);

    // Every distinct state after a cut, in the order they arise: the first is the folder before
    // the run, the last what the disk held when the run ended. Empty when the log cannot be read.
    std::vector<State> states(const std::filesystem::path& log) const;

    // Makes `into` hold the state (files are hard links to the blobs: treat them as read-only).
    void materialize(const State& state, const std::filesystem::path& into) const;

private:
    struct Entry {
        std::string name;
        unsigned long long ino = 0;
        char type = 'o';  // f, d or o
    };
    std::filesystem::path root_;
    std::filesystem::path blobs_;
    unsigned long long root_ino_ = 0;
    std::map<unsigned long long, std::vector<Entry>> initial_folders_;
    std::map<unsigned long long, std::string> initial_files_;
};

}  // namespace zorbel::test
