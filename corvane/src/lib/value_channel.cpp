/*
 * Holds one optional string that a publisher stores and readers copy out, with callbacks telling
 * subscribers that something changed. Publisher, readers and subscriptions share one state object,
 * and its mutex guards every access to it. A callback carries no value: it only prompts the
 * subscriber to read again. It runs on the storing or closing thread with the mutex held, so it
 * must not call back into the channel or drop a subscription to it, which would lock the same
 * mutex twice.
 */
#include "corvane/value_channel.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {

namespace detail {

struct ValueChannelState {
    struct Subscriber {
        std::uint64_t id;
        std::function<void()> on_change;
    };

    std::mutex mutex;
    std::optional<std::string> value;
    bool publisher_alive = true;
    // Ids start at 1, which leaves 0 for a subscription that was moved from or reset.
    std::uint64_t next_id = 1;
    // Called under the lock, so that unsubscribing also waits out a callback in progress.
    std::vector<Subscriber> subscribers;

    void notify_locked() {
        for (const Subscriber& subscriber : subscribers) {
            subscriber.on_change();
        }
    }
};

}  // namespace detail

ValueSubscription::ValueSubscription(std::shared_ptr<detail::ValueChannelState> state,
                                     std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

ValueSubscription::~ValueSubscription() {
    reset();
}

ValueSubscription::ValueSubscription(ValueSubscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ValueSubscription& ValueSubscription::operator=(ValueSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void ValueSubscription::reset() noexcept {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        std::erase_if(state_->subscribers, [this](const auto& s) { return s.id == id_; });
    }
    // Released only after the lock scope has ended: this may be the last reference, and the mutex
    // must not be destroyed while it is held.
    state_.reset();
    id_ = 0;
}

ValueReader::ValueReader(std::shared_ptr<detail::ValueChannelState> state)
    : state_(std::move(state)) {}

std::optional<std::string> ValueReader::current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

bool ValueReader::publisher_gone() const {
    std::lock_guard lock(state_->mutex);
    return !state_->publisher_alive;
}

ValueSubscription ValueReader::subscribe(std::function<void()> on_change) const {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->next_id++;
    // Once the publisher is gone no callback is kept. The subscription returned then matches no
    // entry, and resetting it erases nothing; the caller learns of the end from publisher_gone().
    if (state_->publisher_alive) {
        state_->subscribers.push_back({id, std::move(on_change)});
    }
    return ValueSubscription(state_, id);
}

ValuePublisher::ValuePublisher(std::shared_ptr<detail::ValueChannelState> state)
    : state_(std::move(state)) {}

ValuePublisher::~ValuePublisher() {
    close();
}

ValuePublisher& ValuePublisher::operator=(ValuePublisher&& other) noexcept {
    if (this != &other) {
        // The channel being replaced is closed first, so its subscribers hear that their publisher
        // has gone.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ValuePublisher::store(std::optional<std::string> value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    // Storing a value equal to the old one, or clearing an empty one, notifies too; subscribers
    // that care must compare for themselves.
    state_->notify_locked();
}

void ValuePublisher::close() noexcept {
    if (!state_) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    // Set before the callbacks run, so that a reader woken by them finds the publisher gone. The
    // last value stays readable, and a second close finds no subscribers left to call.
    state_->publisher_alive = false;
    state_->notify_locked();
    // Nobody is told anything more; the registrations die with their subscriptions.
    state_->subscribers.clear();
}

ValueChannel make_value_channel() {
    auto state = std::make_shared<detail::ValueChannelState>();
    return {ValuePublisher(state), ValueReader(state)};
}

}  // namespace corvane
