#include "corvane/reader_watcher.hpp"

#include <fmt/format.h>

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

// What is watched: the pseudo reader first, then every reader there was when it was made.
class WatchedReaders {
  public:
    explicit WatchedReaders(std::vector<std::string> names) : names_(std::move(names)) {
        states_.push_back({.szReader = kPlugAndPlay,
                           .pvUserData = nullptr,
                           .dwCurrentState = static_cast<DWORD>(names_.size() << 16),
                           .dwEventState = 0,
                           .cbAtr = 0,
                           .rgbAtr = {}});
        for (const auto& name : names_) {
            states_.push_back({.szReader = name.c_str(),
                               .pvUserData = nullptr,
                               .dwCurrentState = SCARD_STATE_UNAWARE,
                               .dwEventState = 0,
                               .cbAtr = 0,
                               .rgbAtr = {}});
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
                       ((state.dwCurrentState ^ state.dwEventState) & SCARD_STATE_PRESENT) != 0) {
                seen.cards_changed = true;
            }
            state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        return seen;
    }

  private:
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
        for (auto waited = std::chrono::milliseconds(0); !stopping_ && waited < settings_.retry;
             waited += settings_.wait) {
            std::this_thread::sleep_for(std::min(settings_.wait, settings_.retry));
        }
    };
    bool told = false;  // the service's absence is logged once, not at every try
    bool lost = false;  // the service went away while watched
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
            pause();
            continue;
        }
        told = false;
        if (lost) {
            // Cards may have come or gone while nobody could tell.
            log::info(kTarget, "[PCSC] Akıllı kart servisine yeniden bağlanıldı.");
            changed_();
            lost = false;
        }
        WatchedReaders readers(std::move(*names));
        LONG rv = SCARD_S_SUCCESS;
        while (!stopping_) {
            rv = client->wait_for_change(*context, settings_.wait, readers.states());
            if (rv == SCARD_E_TIMEOUT) {
                continue;
            }
            if (rv != SCARD_S_SUCCESS) {
                break;
            }
            const auto seen = readers.take_events();
            if (seen.readers_changed || seen.cards_changed) {
                log::info(kTarget, seen.readers_changed ? "[PCSC] Kart okuyucu takıldı veya çıkarıldı."
                                                        : "[PCSC] Kart takıldı veya çıkarıldı.");
                changed_();
            }
            if (seen.readers_changed) {
                break;  // the readers are listed again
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
