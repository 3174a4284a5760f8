/*
 * Hands download bytes to another observer through a queue drained by one worker thread. The
 * caller's side appends to or adds buffers, run() pops them in order and calls the inner observer
 * with the mutex released, and emptied buffers return through spare_. A refusal is recorded under
 * the mutex and seen by the caller at its next take or while waiting for room. finish() drains the
 * queue before joining; abandon() clears it first.
 */
#include "core/zip/observer_thread.hpp"

#include <algorithm>

namespace zorbel {

ObserverThread::ObserverThread(ByteObserver& inner, std::size_t slots, std::size_t slot_bytes)
    : inner_(inner), slots_(std::max<std::size_t>(slots, 1)), slot_bytes_(std::max<std::size_t>(slot_bytes, 1)) {
    thread_ = std::thread([this] { run(); });
}

ObserverThread::~ObserverThread() { abandon(); }

void ObserverThread::restart() {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    // Queued like data to keep its place in the stream, but with no wait for room as it carries no
    // bytes.
    queue_.push_back(Item{true, {}});
    work_ready_.notify_one();
}

bool ObserverThread::wait_for_room(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (refused_ || closing_) return false;
        // Tested before the new buffer is added, so the total can pass the limit by one buffer;
        // the defaults allow 16 * 256 KiB = 4 MiB.
        if (queued_bytes_ < slots_ * slot_bytes_) return true;
        room_ready_.wait(lock);
    }
}

bool ObserverThread::take(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    while (!bytes.empty()) {
        if (refused_ || closing_) return false;
        // Bytes join the last buffer still waiting, so a slow link never leaves the thread idle
        // behind a half-filled buffer and a fast one fills whole buffers.
        if (!queue_.empty() && !queue_.back().restart && queue_.back().bytes.size() < slot_bytes_) {
            std::vector<char>& tail = queue_.back().bytes;
            const std::size_t n = std::min(bytes.size(), slot_bytes_ - tail.size());
            tail.insert(tail.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            bytes.remove_prefix(n);
            queued_bytes_ += n;
            work_ready_.notify_one();
            continue;
        }
        if (!wait_for_room(lock)) return false;
        Item item;
        if (!spare_.empty()) {
            item.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        item.bytes.clear();
        item.bytes.reserve(slot_bytes_);
        // Still empty here: the next pass fills it as the tail, and the lock is held until then,
        // so run() cannot pop it early.
        queue_.push_back(std::move(item));
    }
    return !refused_;
}

// Swaps buffers instead of copying: the caller's vector joins the queue and an emptied spare, if
// there is one, comes back for refilling.
bool ObserverThread::take_owned(std::vector<char>& bytes) {
    if (bytes.empty()) return take({});
    std::unique_lock lock(mutex_);
    if (!wait_for_room(lock)) return false;
    queued_bytes_ += bytes.size();
    queue_.push_back(Item{false, std::move(bytes)});
    work_ready_.notify_one();
    if (!spare_.empty()) {
        bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    bytes.clear();  // a spare still holds its old bytes; a moved-from vector is merely valid
    return !refused_;
}

std::string ObserverThread::stop_message() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

bool ObserverThread::settle() {
    std::unique_lock lock(mutex_);
    room_ready_.wait(lock, [this] { return refused_ || closing_ || (queue_.empty() && !busy_); });
    return !refused_;
}

void ObserverThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing with nothing left
        Item item = std::move(queue_.front());
        queue_.pop_front();
        // The buffer in hand no longer counts, so room opens before the inner observer is done
        // with it.
        queued_bytes_ -= item.bytes.size();
        busy_ = true;
        room_ready_.notify_one();
        const bool skip = refused_;
        lock.unlock();
        bool ok = true;
        if (!skip && item.restart) inner_.restart();
        if (!skip && !item.restart) ok = inner_.take(std::string_view(item.bytes.data(), item.bytes.size()));
        // Read here, on the thread that called take, because other threads must keep off inner_
        // while this one runs.
        std::string message = ok ? std::string() : inner_.stop_message();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) room_ready_.notify_all();  // for settle()
        if (!ok) {
            refused_ = true;
            refusal_ = std::move(message);
            room_ready_.notify_all();
        }
        if (!item.restart && spare_.size() < slots_) spare_.push_back(std::move(item.bytes));
    }
}

void ObserverThread::stop_thread(bool drop_queued) {
    {
        std::lock_guard lock(mutex_);
        if (drop_queued) {
            queue_.clear();
            queued_bytes_ = 0;
        }
        closing_ = true;
        work_ready_.notify_all();
        room_ready_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool ObserverThread::finish() {
    // Leaves the queue intact: run() returns only once closing_ is set and the queue is empty.
    stop_thread(false);
    std::lock_guard lock(mutex_);
    return !refused_;
}

void ObserverThread::abandon() { stop_thread(true); }

}  // namespace zorbel
