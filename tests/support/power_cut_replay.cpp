/*
 * Works out which folder trees a power cut could leave, counting only what was flushed. The
 * constructor takes the starting tree, so it has to run before the logged program changes
 * anything. states then replays the log over that start and gathers each distinct tree, and
 * materialize writes one of them out as real files. File contents are passed around as names of
 * blobs in one folder, and files and folders are tracked by inode, so a rename does not lose them.
 */
#include "support/power_cut_replay.hpp"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "support/test_files.hpp"

namespace zorbel::test {

namespace fs = std::filesystem;

namespace {

// The library's name for some bytes (FNV-1a, 64 bits, as 16 hex digits).
std::string blob_name(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Without the cast a byte from 0x80 up could be sign-extended and change the upper bits of the
    // hash as well.
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016" PRIx64, h);
    return out;
}

unsigned long long inode_of(const fs::path& p) {
    // lstat looks at a link itself and not its target; 0 stands for a path that could not be read.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    // Two digits make one byte, so "612e" becomes "a."; hex lets names with spaces pass through
    // the log's space-separated fields.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

EnvChanges write_log_env(const fs::path& shim, const fs::path& log, const fs::path& root, const fs::path& blobs) {
    return {{"LD_PRELOAD", shim.string()},
            {"ZORBEL_WRITE_LOG", log.string()},
            {"ZORBEL_WRITE_LOG_ROOT", root.string()},
            {"ZORBEL_WRITE_LOG_BLOBS", blobs.string()}};
}

PowerCutReplay::PowerCutReplay(fs::path root, fs::path blobs) : root_(std::move(root)), blobs_(std::move(blobs)) {
    root_ino_ = inode_of(root_);
    std::vector<fs::path> folders{root_};
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        // Looking the folder up creates its list, so an empty folder is recorded too.
        std::vector<Entry>& entries = initial_folders_[inode_of(folder)];
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
            // Links are not followed: one gets type 'o', which keeps the walk inside the root and
            // leaves it out of the states.
            const fs::file_status st = e.symlink_status();
            Entry entry{e.path().filename().string(), inode_of(e.path()),
                        fs::is_directory(st) ? 'd' : fs::is_regular_file(st) ? 'f' : 'o'};
            if (entry.type == 'd') folders.push_back(e.path());
            if (entry.type == 'f') {
                const std::string bytes = read_file(e.path());
                const std::string name = blob_name(bytes);
                // Files with equal bytes share one blob.
                if (!fs::exists(blobs_ / name)) write_file(blobs_ / name, bytes);
                initial_files_[entry.ino] = name;
            }
            entries.push_back(std::move(entry));
        }
    }
}

std::vector<PowerCutReplay::State> PowerCutReplay::states(const fs::path& log) const {
    // An inode and its life: a number freed by a removal may come back for a new file.
    using Key = std::pair<unsigned long long, int>;
    // For example, when inode 42 is reused its life goes from 0 to 1; a flushed folder that still
    // lists (42, 0) keeps showing the old file's bytes until it is flushed again.
    std::map<unsigned long long, int> life;
    std::map<Key, std::vector<std::pair<Entry, Key>>> folders;
    std::map<Key, std::string> files;  // flushed bytes, by blob name
    std::set<Key> torn;
    for (const auto& [ino, entries] : initial_folders_) {
        auto& listed = folders[{ino, 0}];
        for (const Entry& e : entries) listed.push_back({e, {e.ino, 0}});
    }
    for (const auto& [ino, blob] : initial_files_) files[{ino, 0}] = blob;
    const auto key = [&life](unsigned long long ino) { return Key{ino, life[ino]}; };

    std::vector<State> out;
    std::set<std::map<std::string, std::string>> seen;
    const auto take = [&](const std::string& after) {
        State state{after, {}};
        // Folders reached through the flushed entries only; a folder never flushed is empty.
        std::vector<std::pair<std::string, Key>> todo{{"", {root_ino_, 0}}};
        // The limit ends the walk even when stale entries lead back to a folder already visited.
        while (!todo.empty() && state.paths.size() < 100000) {
            const auto [prefix, folder] = todo.back();
            todo.pop_back();
            const auto listed = folders.find(folder);
            if (listed == folders.end()) continue;
            for (const auto& [entry, child] : listed->second) {
                const std::string path = prefix + entry.name;
                if (entry.type == 'd') {
                    state.paths[path + "/"] = "/";
                    todo.push_back({path + "/", child});
                } else if (entry.type == 'f') {
                    const auto flushed = files.find(child);
                    // A write since the last flush outweighs the flushed bytes and gives "?"; a
                    // file that was never flushed is listed but empty.
                    state.paths[path] = torn.count(child) ? "?" : flushed != files.end() ? flushed->second : "";
                }
            }
        }
        // A step that changes nothing visible adds no state; the first step that led to a tree
        // stays its label.
        if (seen.insert(state.paths).second) out.push_back(std::move(state));
    };
    take("the start");

    std::ifstream in(log);
    // A log that cannot be opened gives no states at all, not even the start.
    if (!in) return {};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        char kind = 0;
        unsigned long long ino = 0;
        fields >> kind;
        if (kind == 'S') continue;  // its folders and files follow one by one
        fields >> ino;
        if (kind == 'N') {
            ++life[ino];
            continue;  // nothing on the disk names it yet
        }
        if (kind == 'W') {
            // The file counts as torn until its next flush, which records the new bytes and lifts
            // the mark.
            torn.insert(key(ino));
        } else if (kind == 'F') {
            unsigned long long size = 0;
            std::string blob;
            fields >> size >> blob;
            files[key(ino)] = size == 0 ? std::string() : blob;
            torn.erase(key(ino));
        } else if (kind == 'D') {
            unsigned count = 0;
            fields >> count;
            std::vector<std::pair<Entry, Key>> listed;
            // The entries take the next `count` lines, which must be consumed here or the outer
            // loop would read them as records. The new list replaces the old one whole, so removed
            // names vanish at this point.
            for (unsigned i = 0; i < count && std::getline(in, line); ++i) {
                std::istringstream e(line);
                Entry entry;
                std::string hex;
                e >> entry.ino >> entry.type >> hex;
                entry.name = from_hex(hex);
                // The entry is tied to the inode's life at the time of the flush, so later reuse
                // of the number does not affect it.
                listed.push_back({entry, key(entry.ino)});
            }
            folders[key(ino)] = std::move(listed);
        }
        take(line.substr(0, 300));
    }
    return out;
}

void PowerCutReplay::materialize(const State& state, const fs::path& into) const {
    fs::create_directories(into);
    // The map is sorted, so "a/" comes before "a/b" and a folder exists before its contents.
    for (const auto& [path, what] : state.paths) {
        const fs::path target = into / path;
        if (what == "/") fs::create_directories(target);
        else if (what.empty()) write_file(target, "");
        else if (what == "?") write_file(target, TORN_FILE_TEXT);
        else {
            fs::create_directories(target.parent_path());
            // Linking avoids copying but needs `into` on the same file system as the blobs and
            // without a file of that name. Writing into such a file in place would change the blob
            // for the other states too.
            fs::create_hard_link(blobs_ / what, target);
        }
    }
}

}  // namespace zorbel::test
