#pragma once

#include <array>
#include <cstddef>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The pages of the fault soak: each one a WebSocket client of the real agent that sends one kind
// of request at a time and judges what comes back.
namespace soak {

using Clock = std::chrono::steady_clock;

enum class Kind { List, Sign, Malformed, Binary, Oversized, Abrupt, Window };
inline constexpr std::size_t kKinds = 7;
const char* kind_name(Kind kind);

// The signing card the pages expect to find and sign with.
struct Card {
    std::string slot_id;
    std::string pin;
    std::string certificate_base64;  // DER
};

struct KindFigures {
    long requests = 0;
    long correct = 0;
    long failures = 0;  // documented failure replies
    long unexpected = 0;

    KindFigures& operator+=(const KindFigures& other) {
        requests += other.requests;
        correct += other.correct;
        failures += other.failures;
        unexpected += other.unexpected;
        return *this;
    }
};

// How many unexpected replies a tally keeps the text of.
inline constexpr std::size_t kUnexpectedKept = 20;

struct Tally {
    std::array<KindFigures, kKinds> kinds{};
    std::map<std::string, long> failures;  // documented failures by their first reason
    std::vector<std::string> unexpected;   // the first few, as they came
    long reconnects = 0;                   // connections opened again after one was lost

    KindFigures& operator[](Kind kind) { return kinds[static_cast<std::size_t>(kind)]; }
    [[nodiscard]] long unexpected_total() const;
    void merge(const Tally& other);
};

// What the pages share while they run.
struct Shared {
    std::uint16_t port = 3857;
    Card card;
    std::atomic<long> requests{0};
    std::atomic<long> unexpected{0};
    // When the agent last announced a wait for the window (steady clock ticks); such a wait
    // holds its connection in the agent for a minute after the page has gone.
    std::atomic<Clock::rep> last_window_wait{0};
};

// One page: connects when it has to (greeting checked), sends one request per call.
class Page {
  public:
    Page(Shared& shared, unsigned seed);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    void run(Kind kind);
    // A kind drawn at random, weighted towards the card requests.
    void run_random();
    // Ends the connection with a close frame, when there is one.
    void close();
    [[nodiscard]] const Tally& tally() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether a new page is greeted with {"info":"Bağlandı"} within `patience`.
bool greeted(std::uint16_t port, std::chrono::seconds patience);

}  // namespace soak
