#include "core/zip/file_writer_thread.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace zorbel {
namespace {

// The write-back of every this many bytes is started at once, so the flush before the swap finds
// little left to do.
constexpr std::uint64_t WRITE_BACK_STEP = 8 << 20;

}  // namespace

struct FileWriterThread::File {
    UniqueFd fd;
    std::uint64_t written = 0;
    std::uint64_t written_back = 0;  // bytes whose write-back has started

    void start_write_back() {
        zorbel::start_write_back(fd.get(), written_back, written - written_back);
        written_back = written;
    }
};

FileWriterThread::FileWriterThread(std::size_t chunks, std::size_t chunk_bytes)
    : chunks_(std::max<std::size_t>(chunks, 1)), chunk_bytes_(std::max<std::size_t>(chunk_bytes, 1)) {}

FileWriterThread::~FileWriterThread() { stop_thread(); }

void FileWriterThread::open(int fd) {
    current_ = std::make_shared<File>();
    current_->fd.reset(fd);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

bool FileWriterThread::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::unique_lock lock(mutex_);
    while (size > 0) {
        if (failed() || !current_) return false;
        // Bytes join the last buffer of the same file while it has room.
        if (!queue_.empty() && queue_.back().file == current_ && !queue_.back().close &&
            queue_.back().bytes.size() < chunk_bytes_) {
            std::vector<char>& tail = queue_.back().bytes;
            const std::size_t n = std::min(size, chunk_bytes_ - tail.size());
            tail.insert(tail.end(), bytes, bytes + n);
            bytes += n;
            size -= n;
            continue;
        }
        if (queue_.size() >= chunks_) {
            work_ready_.notify_one();
            room_ready_.wait(lock);
            continue;
        }
        Item item{current_, false, {}};
        if (!spare_.empty()) {
            item.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        item.bytes.clear();
        item.bytes.reserve(chunk_bytes_);
        queue_.push_back(std::move(item));
        // A full buffer is handed over at once; a partial one when the next comes or at a flush.
        if (queue_.size() > 1) work_ready_.notify_one();
    }
    return !failed();
}

void FileWriterThread::close() {
    if (!current_) return;
    std::lock_guard lock(mutex_);
    queue_.push_back(Item{std::move(current_), true, {}});
    current_.reset();
    work_ready_.notify_one();
}

bool FileWriterThread::flush() {
    std::unique_lock lock(mutex_);
    work_ready_.notify_one();
    room_ready_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return !failed();
}

void FileWriterThread::reset() {
    std::unique_lock lock(mutex_);
    queue_.clear();
    current_.reset();
    room_ready_.wait(lock, [this] { return !busy_; });
    failed_.store(false, std::memory_order_release);
    error_ = 0;
}

int FileWriterThread::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void FileWriterThread::fail(int err) {
    std::lock_guard lock(mutex_);
    if (failed()) return;
    error_ = err;
    failed_.store(true, std::memory_order_release);
}

void FileWriterThread::do_item(Item& item) {
    File& file = *item.file;
    if (item.close) {
        if (failed()) return;  // the file goes with its last item, unflushed
        file.start_write_back();
        if (!file.fd.close()) fail(errno);
        return;
    }
    if (failed() || item.bytes.empty()) return;
    if (!write_all(file.fd.get(), std::string_view(item.bytes.data(), item.bytes.size()))) {
        fail(errno);
        return;
    }
    file.written += item.bytes.size();
    if (file.written - file.written_back >= WRITE_BACK_STEP) file.start_write_back();
}

void FileWriterThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        do_item(item);
        item.file.reset();  // a file whose last item this was is closed here, off the caller's thread
        lock.lock();
        busy_ = false;
        if (!item.close && spare_.size() < chunks_) spare_.push_back(std::move(item.bytes));
        room_ready_.notify_all();
    }
}

void FileWriterThread::stop_thread() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        current_.reset();
        closing_ = true;
        work_ready_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace zorbel
