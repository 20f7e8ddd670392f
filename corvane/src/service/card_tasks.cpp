/*
 * Moves the card calls to the blocking pool so that connection threads do not wait for the
 * hardware. Failure has two layers: errors the card reports travel inside the result, while an
 * exception that escapes the job is turned into such a result here.
 */
#include "card_tasks.hpp"

#include <utility>

#include "blocking_task.hpp"
#include "corvane/ws_replies.hpp"

namespace corvane::service {

namespace asio = boost::asio;

asio::awaitable<OperationResult<SignatureData>> sign_hash(
    const ServiceCardAccess& card, asio::any_io_executor pool, std::string slot_id,
    std::string pin, std::vector<std::uint8_t> hash, std::optional<std::string> certificate,
    std::optional<std::string> uuid) {
    // Capturing by reference works because this coroutine's frame holds the arguments until the
    // job has ended; `card` is itself a reference, which the caller must keep alive.
    auto signed_hash = co_await run_blocking(std::move(pool), [&] {
        return card.sign(slot_id, pin, hash, certificate, uuid);
    });
    if (!signed_hash) {
        co_return signing_task_failure(signed_hash.error());
    }
    co_return std::move(*signed_hash);
}

asio::awaitable<OperationResult<std::vector<CertificateInfo>>> list_certificates(
    const ServiceCardAccess& card, asio::any_io_executor pool) {
    auto listing = co_await run_blocking(std::move(pool), [&] { return card.list_certificates(); });
    if (!listing) {
        co_return listing_task_failure(listing.error());
    }
    co_return std::move(*listing);
}

}  // namespace corvane::service
