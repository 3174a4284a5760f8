#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/app/messages.hpp"

namespace zorbel {

// Unbounded multi-producer queue of BgResult; only the UI thread drains it.
// Posting also calls the wake hook (the window's "repaint now"), outside the lock.
class ResultsChannel {
public:
    using WakeFn = std::function<void()>;

    void set_wake(WakeFn wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::make_shared<WakeFn>(std::move(wake));
    }

    void post(BgResult message) {
        std::shared_ptr<WakeFn> wake;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(message));
            wake = wake_;
        }
        if (wake && *wake) (*wake)();
    }

    // Takes everything waiting in one swap so producers never wait on the consumer's handlers.
    std::deque<BgResult> drain() {
        std::deque<BgResult> out;
        std::lock_guard lock(mutex_);
        out.swap(queue_);
        return out;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::deque<BgResult> queue_;
    std::shared_ptr<WakeFn> wake_;
};

// Background jobs hold a shared_ptr so the channel outlives every detached thread.
using ResultsTx = std::shared_ptr<ResultsChannel>;

}  // namespace zorbel
