#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/posix_file.hpp"

namespace zorbel {

// Writes the files of an unpacking on a thread of its own, so that copying the bytes to the disk
// runs beside the decoding of the next ones. Files are written one after the other, in the order
// the calls came; at most `chunks` buffers of `chunk_bytes` wait, and write() waits when they are
// all full. The first failure is kept (failed(), error()) and every later byte is dropped. All
// calls come from one thread; the thread starts with the first file.
class FileWriterThread {
public:
    explicit FileWriterThread(std::size_t chunks = 16, std::size_t chunk_bytes = std::size_t{256} << 10);
    // Drops what still waits; the files are closed.
    ~FileWriterThread();
    FileWriterThread(const FileWriterThread&) = delete;
    FileWriterThread& operator=(const FileWriterThread&) = delete;

    // The file the next bytes go to (an open descriptor, owned from here on); see close().
    void open(int fd);
    // Copies the bytes for the file opened last; false once something failed.
    bool write(const void* data, std::size_t size);
    // The file opened last gets no more bytes: its write-back starts and it is closed.
    void close();
    // Waits until everything asked so far is done; false when something failed.
    bool flush();
    // Drops what still waits, waits for the write in hand, and forgets an earlier failure.
    void reset();

    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // errno of the first failure.
    int error() const;

private:
    struct File;
    struct Item {
        std::shared_ptr<File> file;
        bool close = false;
        std::vector<char> bytes;
    };
    void run();
    void do_item(Item& item);
    void fail(int err);
    void stop_thread();

    const std::size_t chunks_;
    const std::size_t chunk_bytes_;
    std::shared_ptr<File> current_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;  // for the thread: an item or the end
    std::condition_variable room_ready_;  // for the caller: a free buffer, or all done
    std::deque<Item> queue_;
    std::vector<std::vector<char>> spare_;
    bool busy_ = false;  // the thread has an item in hand
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    int error_ = 0;
    std::thread thread_;
};

}  // namespace zorbel
