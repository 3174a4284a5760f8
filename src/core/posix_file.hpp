#pragma once
#include <cstddef>
#include <string_view>

namespace zorbel {

// Owns one open file descriptor and closes it once.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // False when the close itself reports a failure (data may not have reached the disk).
    bool close();

private:
    int fd_;
};

// Writes every byte, going on after short writes and interrupted calls; false on a write error.
bool write_all(int fd, std::string_view bytes);

}  // namespace zorbel
