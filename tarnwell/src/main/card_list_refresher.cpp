#include "main/card_list_refresher.hpp"

#include <utility>

namespace tarnwell {

CardListRefresher::CardListRefresher(std::shared_ptr<corvane::CardOperations> card,
                                     corvane::MessageSender<app::CardListing> listings)
    : card_(std::move(card)), listings_(std::move(listings)), thread_([this] { run(); }) {}

CardListRefresher::~CardListRefresher() {
    {
        const std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    thread_.join();
}

void CardListRefresher::request() {
    {
        const std::scoped_lock lock(mutex_);
        requested_ = true;
    }
    wanted_.notify_all();
}

void CardListRefresher::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wanted_.wait(lock, [this] { return requested_ || stopping_; });
            if (stopping_) {
                return;
            }
            requested_ = false;
        }
        app::CardListing listing{.certificates = card_->list_certificates(), .tokens = {}};
        {
            const std::scoped_lock lock(mutex_);
            if (stopping_) {
                return;  // the agent is ending: no second card request
            }
        }
        if (listing.certificates.data) {
            listing.tokens = card_->scan_tokens();
        }
        listings_.send(std::move(listing));
    }
}

}  // namespace tarnwell
