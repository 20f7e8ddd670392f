#include <utility>

#include "corvane/prompt_state.hpp"
#include "corvane/ui_bridge.hpp"

namespace corvane {

PromptAnswers::PromptAnswers(std::shared_ptr<detail::PromptState> state)
    : state_(std::move(state)) {}

PromptAnswers::~PromptAnswers() { abandon(); }

PromptAnswers& PromptAnswers::operator=(PromptAnswers&& other) noexcept {
    if (this != &other) {
        abandon();
        state_ = std::move(other.state_);
    }
    return *this;
}

void PromptAnswers::answer(PinAnswer answer) {
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->refused) {
        return;  // the request is over; the PIN goes with `answer`
    }
    state_->pending = std::move(answer);
    state_->notify();
}

void PromptAnswers::refuse() {
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    state_->refused = true;
    state_->pending.reset();
    state_->notify();
}

void PromptAnswers::abandon() noexcept {
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->pending.reset();
    state_->notify();
    state_.reset();
}

}  // namespace corvane
