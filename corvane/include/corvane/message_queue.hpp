#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// An unbounded first-in-first-out queue from any number of senders to one receiver that polls it
// without blocking. The service reports signing outcomes to the window through one; the
// window drains it once per frame.
namespace corvane {

namespace detail {
template <class T>
struct MessageQueueState {
    std::mutex mutex;
    std::deque<T> messages;
    bool receiver_alive = true;
    std::function<void()> wake;  // lets a sleeping receiver notice a message; may be empty
};
}  // namespace detail

// A sending end: copyable, safe from any thread, never blocks beyond the queue's short lock.
template <class T>
class MessageSender {
  public:
    explicit MessageSender(std::shared_ptr<detail::MessageQueueState<T>> state)
        : state_(std::move(state)) {}

    // False, and the message is dropped, when the receiver has gone. Senders may ignore it.
    bool send(T message) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return false;
        }
        state_->messages.push_back(std::move(message));
        // Under the lock: once the receiver has gone, no wake-up can still be on its way to
        // whatever it wakes (the window's event loop may be shut down right after).
        if (state_->wake) {
            state_->wake();
        }
        return true;
    }

  private:
    std::shared_ptr<detail::MessageQueueState<T>> state_;
};

// The one receiving end: move-only. Dropping it makes every later send fail.
template <class T>
class MessageReceiver {
  public:
    explicit MessageReceiver(std::shared_ptr<detail::MessageQueueState<T>> state)
        : state_(std::move(state)) {}
    ~MessageReceiver() { close(); }
    MessageReceiver(MessageReceiver&&) noexcept = default;
    MessageReceiver& operator=(MessageReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    MessageReceiver(const MessageReceiver&) = delete;
    MessageReceiver& operator=(const MessageReceiver&) = delete;

    // The oldest message not yet taken, or none; never waits.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->messages.empty()) {
            return std::nullopt;
        }
        std::optional<T> message(std::move(state_->messages.front()));
        state_->messages.pop_front();
        return message;
    }

  private:
    void close() noexcept {
        if (!state_) {
            return;
        }
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->messages.clear();
    }

    std::shared_ptr<detail::MessageQueueState<T>> state_;
};

template <class T>
struct MessageQueue {
    MessageSender<T> sender;
    MessageReceiver<T> receiver;
};

// `wake`, when given, is called on the sending thread after each message is queued, e.g. to post
// an event that wakes the window's loop. It runs under the queue's lock, so dropping the receiver
// waits for a wake-up under way; it must not use the queue itself.
template <class T>
MessageQueue<T> make_message_queue(std::function<void()> wake = {}) {
    auto state = std::make_shared<detail::MessageQueueState<T>>();
    state->wake = std::move(wake);
    return {MessageSender<T>(state), MessageReceiver<T>(state)};
}

}  // namespace corvane
