#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/byte_observer.hpp"

namespace zorbel {

// Passes the bytes of a download on to another observer on a thread of its own, so that what that
// one does with them (unpacking, checking, writing files) runs beside the download rather than
// between its chunks. About `slots` times `slot_bytes` may wait; the download waits when that much
// is queued. `inner` sees the same bytes and restarts in the same order as it would directly, and
// is touched by no other thread until finish() or abandon() returns. When `inner` refuses bytes,
// the next take() refuses too (with its message) and the rest is dropped unread.
class ObserverThread : public ByteObserver {
public:
    explicit ObserverThread(ByteObserver& inner, std::size_t slots = 16, std::size_t slot_bytes = std::size_t{256} << 10);
    // Abandons what is still queued.
    ~ObserverThread() override;
    ObserverThread(const ObserverThread&) = delete;
    ObserverThread& operator=(const ObserverThread&) = delete;

    void restart() override;
    bool take(std::string_view bytes) override;
    bool take_owned(std::vector<char>& bytes) override;
    std::string stop_message() const override;
    bool settle() override;

    // Waits until `inner` has taken every byte handed over, and ends the thread. False when it
    // refused some.
    bool finish();
    // Ends the thread as soon as `inner` is done with the buffer in hand; what is queued is dropped.
    void abandon();

private:
    struct Item {
        bool restart = false;
        std::vector<char> bytes;
    };
    void run();
    // Waits for room for another buffer; false once bytes are no longer taken.
    bool wait_for_room(std::unique_lock<std::mutex>& lock);
    void stop_thread(bool drop_queued);

    ByteObserver& inner_;
    const std::size_t slots_;
    const std::size_t slot_bytes_;
    std::size_t queued_bytes_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;  // for the thread: an item or the end
    std::condition_variable room_ready_;  // for the download: a free slot, a refusal, or the end of the thread
    std::deque<Item> queue_;
    std::vector<std::vector<char>> spare_;  // emptied buffers, kept for reuse
    bool closing_ = false;
    bool busy_ = false;  // `inner` has an item in hand
    bool refused_ = false;
    std::string refusal_;
    std::thread thread_;
};

}  // namespace zorbel
