#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A single-value broadcast channel: one publishing end stores an optional text, any number of
// reading ends read the latest one and can be told when it changes. The window publishes the PIN
// and the slot of a waiting signing request through two of these.
namespace corvane {

namespace detail {
struct ValueChannelState;
}

// Keeps one change callback registered with a channel; dropping it unregisters the callback, and
// once the destructor has returned the callback is neither running nor called again.
class ValueSubscription {
  public:
    ValueSubscription() = default;
    ValueSubscription(std::shared_ptr<detail::ValueChannelState> state, std::uint64_t id);
    ~ValueSubscription();
    ValueSubscription(ValueSubscription&& other) noexcept;
    ValueSubscription& operator=(ValueSubscription&& other) noexcept;
    ValueSubscription(const ValueSubscription&) = delete;
    ValueSubscription& operator=(const ValueSubscription&) = delete;

  private:
    void reset() noexcept;

    std::shared_ptr<detail::ValueChannelState> state_;
    std::uint64_t id_ = 0;
};

// A reading end: copyable, cheap, safe from any thread. Reading never consumes the value.
class ValueReader {
  public:
    explicit ValueReader(std::shared_ptr<detail::ValueChannelState> state);

    // A copy of the value last stored; none before the first store.
    std::optional<std::string> current() const;

    // True once the publishing end has been dropped: no value will ever be stored again.
    bool publisher_gone() const;

    // Registers `on_change`, called after every store (an equal value included) and once when the
    // publishing end is dropped. It runs on the publishing thread while the channel is locked, so
    // it must be short and must not use this channel; a registration made after the publisher
    // has gone is never called.
    [[nodiscard]] ValueSubscription subscribe(std::function<void()> on_change) const;

  private:
    std::shared_ptr<detail::ValueChannelState> state_;
};

// The one publishing end: move-only. Dropping it tells every subscriber.
class ValuePublisher {
  public:
    explicit ValuePublisher(std::shared_ptr<detail::ValueChannelState> state);
    ~ValuePublisher();
    ValuePublisher(ValuePublisher&& other) noexcept = default;
    ValuePublisher& operator=(ValuePublisher&& other) noexcept;
    ValuePublisher(const ValuePublisher&) = delete;
    ValuePublisher& operator=(const ValuePublisher&) = delete;

    // Replaces the value for every reader and notifies every subscriber. Never blocks beyond the
    // channel's short lock.
    void store(std::optional<std::string> value);

  private:
    void close() noexcept;

    std::shared_ptr<detail::ValueChannelState> state_;
};

struct ValueChannel {
    ValuePublisher publisher;
    ValueReader reader;
};

// A new channel holding no value.
ValueChannel make_value_channel();

}  // namespace corvane
