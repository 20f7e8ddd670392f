#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/card_listing.hpp"
#include "corvane/card_operations.hpp"
#include "corvane/message_queue.hpp"

// Lists the cards again off the window's thread whenever asked (a card came or went, a signing
// dialog opened), so that a slow card never freezes the window. Requests made while a listing
// runs are answered by one more listing after it.
namespace tarnwell {

class CardListRefresher {
  public:
    CardListRefresher(std::shared_ptr<corvane::CardOperations> card,
                      corvane::MessageSender<app::CardListing> listings);
    // Waits for a listing that has begun.
    ~CardListRefresher();
    CardListRefresher(const CardListRefresher&) = delete;
    CardListRefresher& operator=(const CardListRefresher&) = delete;

    // From any thread.
    void request();

  private:
    void run();

    std::shared_ptr<corvane::CardOperations> card_;
    corvane::MessageSender<app::CardListing> listings_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tarnwell
