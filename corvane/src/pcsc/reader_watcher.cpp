#include "corvane/reader_watcher.hpp"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "pcsc_client.hpp"

namespace corvane {
namespace {

namespace log = common::log;

constexpr std::string_view kTarget = "corvane::pcsc";
// pcsc-lite's pseudo reader whose state changes when a reader is added or removed; the high word
// of its current state is the number of readers the caller knows of.
constexpr const char* kPlugAndPlay = "\\\\?PnP?\\Notification";
// The high word of a reader's state: pcsc-lite's count of cards put in and taken out.
constexpr DWORD kEventCount = 0xFFFF0000;

// What is watched: the pseudo reader first, then every reader there is.
class WatchedReaders {
  public:
    // The first list of a connection: how things are is no change. Any later one keeps what was
    // known of the readers still there, and a reader new to it starts empty, so that a card in
    // it (a USB token is a reader and its card at once) is news.
    WatchedReaders(std::vector<std::string> names, const WatchedReaders* before) : names_(std::move(names)) {
        std::map<std::string, DWORD> known;
        DWORD plug_and_play = static_cast<DWORD>(names_.size() << 16);
        if (before != nullptr) {
            plug_and_play = before->states_.front().dwCurrentState;
            for (std::size_t i = 1; i < before->states_.size(); ++i) {
                known.emplace(before->names_[i - 1], before->states_[i].dwCurrentState);
            }
        }
        states_.push_back(state_for(kPlugAndPlay, plug_and_play));
        for (const auto& name : names_) {
            const auto found = known.find(name);
            const DWORD current = found != known.end() ? found->second
                                  : before != nullptr  ? static_cast<DWORD>(SCARD_STATE_EMPTY)
                                                       : static_cast<DWORD>(SCARD_STATE_UNAWARE);
            states_.push_back(state_for(name.c_str(), current));
        }
    }
    WatchedReaders(const WatchedReaders&) = delete;
    WatchedReaders& operator=(const WatchedReaders&) = delete;

    std::vector<SCARD_READERSTATE>& states() { return states_; }

    struct Seen {
        bool readers_changed = false;
        bool cards_changed = false;
    };
    // Takes what the last wait reported as the state known from now on. A reader's first report
    // only says how things are: it is no change.
    Seen take_events() {
        Seen seen;
        for (std::size_t i = 0; i < states_.size(); ++i) {
            SCARD_READERSTATE& state = states_[i];
            if ((state.dwEventState & SCARD_STATE_CHANGED) == 0) {
                continue;
            }
            if (i == 0) {
                seen.readers_changed = true;
            } else if (state.dwCurrentState != SCARD_STATE_UNAWARE &&
                       ((state.dwCurrentState ^ state.dwEventState) & (SCARD_STATE_PRESENT | kEventCount)) != 0) {
                // A card in or out, or one swapped for another between two looks.
                seen.cards_changed = true;
            }
            state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        return seen;
    }

  private:
    static SCARD_READERSTATE state_for(const char* name, DWORD current) {
        return {.szReader = name,
                .pvUserData = nullptr,
                .dwCurrentState = current,
                .dwEventState = 0,
                .cbAtr = 0,
                .rgbAtr = {}};
    }

    std::vector<std::string> names_;  // the states point into these
    std::vector<SCARD_READERSTATE> states_;
};

std::string code_text(LONG rv) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(rv)); }

}  // namespace

ReaderWatcher::ReaderWatcher(ReaderWatchSettings settings, std::function<void()> changed)
    : settings_(std::move(settings)), changed_(std::move(changed)), thread_([this] { run(); }) {}

ReaderWatcher::~ReaderWatcher() {
    stopping_ = true;
    thread_.join();
}

void ReaderWatcher::run() {
    const auto client = pcsc::Client::load(settings_.pcsc_library);
    if (!client) {
        log::warn(kTarget, fmt::format("[PCSC] Kart takılıp çıkarılması izlenemiyor: {}", client.error()));
        return;
    }
    const auto pause = [this] {
        const auto until = std::chrono::steady_clock::now() + settings_.retry;
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    bool told = false;  // the service's absence is logged once, not at every try
    bool lost = false;  // no service at some time: what happened meanwhile is not known
    while (!stopping_) {
        auto context = client->establish();
        auto names = context ? client->readers(*context) : std::unexpected(context.error());
        if (!names) {
            if (!told) {
                log::info(kTarget, fmt::format("[PCSC] Akıllı kart servisine ulaşılamadı ({}); "
                                               "kart olayları için yeniden denenecek.",
                                               code_text(names.error())));
                told = true;
            }
            lost = true;
            pause();
            continue;
        }
        told = false;
        if (lost) {
            // Cards may have come or gone while nobody could tell.
            log::info(kTarget, "[PCSC] Akıllı kart servisine bağlanıldı.");
            changed_();
            lost = false;
        }
        auto readers = std::make_unique<WatchedReaders>(std::move(*names), nullptr);
        LONG rv = SCARD_S_SUCCESS;
        while (!stopping_) {
            rv = client->wait_for_change(*context, settings_.wait, readers->states());
            if (rv == SCARD_E_TIMEOUT) {
                continue;
            }
            if (rv != SCARD_S_SUCCESS) {
                break;
            }
            const auto seen = readers->take_events();
            if (seen.readers_changed) {
                auto now = client->readers(*context);
                if (!now) {
                    rv = now.error();
                    break;
                }
                readers = std::make_unique<WatchedReaders>(std::move(*now), readers.get());
            }
            if (seen.readers_changed || seen.cards_changed) {
                log::info(kTarget, seen.readers_changed ? "[PCSC] Kart okuyucu takıldı veya çıkarıldı."
                                                        : "[PCSC] Kart takıldı veya çıkarıldı.");
                changed_();
            }
        }
        if (rv != SCARD_S_SUCCESS && !stopping_) {
            log::info(kTarget, fmt::format("[PCSC] Kart olayları beklenemedi ({}); yeniden bağlanılıyor.",
                                           code_text(rv)));
            lost = true;
            pause();
        }
    }
}

}  // namespace corvane
