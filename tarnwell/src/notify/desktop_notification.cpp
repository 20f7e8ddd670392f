#include "notify/desktop_notification.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <system_error>

#include "common/log.hpp"
#include "common/system_error_text.hpp"
#include "common/thread_name.hpp"
#include "common/utf8.hpp"
#include "tray/bus_connection.hpp"
#include "tray/sd_bus_owners.hpp"

namespace tarnwell::notify {
namespace {

using tray::SdBus;
using tray::SdBusMessage;
using tray::SdBusSlot;

constexpr std::string_view kTarget = "Tarnwell::notify";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Halden İmza Aracı";

// What became of one Notify call.
struct Answer {
    bool done = false;
    std::string failure;  // "" when the server took the notification
};

std::string failure_text(const sd_bus_error& error) {
    const auto named = [&](const char* name) { return sd_bus_error_has_name(&error, name) != 0; };
    if (named(SD_BUS_ERROR_SERVICE_UNKNOWN) || named(SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        return "bildirim sunucusu yok: oturum D-Bus'ında org.freedesktop.Notifications çalışmıyor";
    }
    if (named(SD_BUS_ERROR_NO_REPLY) || named(SD_BUS_ERROR_TIMEOUT)) {
        return "bildirim sunucusu (org.freedesktop.Notifications) zamanında yanıt vermedi";
    }
    return std::string("bildirim sunucusu bildirimi göstermedi: ") +
           (error.name != nullptr ? error.name : "?") + ": " +
           (error.message != nullptr ? error.message : "");
}

int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& answer = *static_cast<Answer*>(userdata);
    answer.done = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        answer.failure = failure_text(*error);
    }
    return 0;
}

std::unexpected<std::string> step_failed(std::string_view step, int r) {
    return std::unexpected(std::string(step) + ": " + common::system_error_text(-r));
}

// Sends the Notify call; the answer arrives in `answer` while the bus is processed.
std::expected<SdBusSlot, std::string> send_notify(sd_bus* bus, const std::string& summary,
                                                  const std::string& body, Answer& answer) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kService, "Notify");
    const SdBusMessage call(raw);
    if (r < 0) {
        return step_failed("sd_bus_message_new_method_call", r);
    }
    // app_name, replaces_id, app_icon, summary, body, actions (none), hints (none),
    // expire_timeout (-1: the server decides).
    r = sd_bus_message_append(call.get(), "susssasa{sv}i", kAppName, std::uint32_t{0}, "",
                              summary.c_str(), body.c_str(), 0, 0, std::int32_t{-1});
    if (r < 0) {
        return step_failed("sd_bus_message_append", r);
    }
    sd_bus_slot* slot = nullptr;
    // A time-out of 0 takes the connection's own, the reply limit.
    r = sd_bus_call_async(bus, &slot, call.get(), on_reply, &answer, 0);
    if (r < 0) {
        return step_failed("sd_bus_call_async", r);
    }
    return SdBusSlot(slot);
}

enum class Waited { Answered, Failed, Stopped };

// Processes the bus until the answer is in, the connection fails (`failure` says why) or `stop`
// becomes readable.
Waited wait_for_answer(sd_bus* bus, const Answer& answer, int stop, std::string& failure) {
    for (;;) {
        int r = 0;
        while (!answer.done && (r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (answer.done) {
            return Waited::Answered;
        }
        if (r < 0) {
            failure = "oturum D-Bus'ı bağlantısı kesildi: " + common::system_error_text(-r);
            return Waited::Failed;
        }
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            failure = "oturum D-Bus'ı bağlantısı kesildi: " + common::system_error_text(-events);
            return Waited::Failed;
        }
        pollfd ready[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {stop, POLLIN, 0}};
        if (::poll(ready, 2, tray::bus_poll_timeout(bus)) < 0 && errno != EINTR) {
            failure = "poll: " + common::system_error_text(errno);
            return Waited::Failed;
        }
        if (ready[1].revents != 0) {
            return Waited::Stopped;
        }
    }
}

}  // namespace

DesktopNotifier::DesktopNotifier(NotificationFallback fallback, NotificationBus bus)
    : fallback_(std::move(fallback)), bus_(std::move(bus)) {
    stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_) {
        common::log::warn(kTarget, "Masaüstü bildirimleri başlatılamadı; uyarılar pencerede gösterilecek.",
                          {common::log::field("error", common::system_error_text(errno))});
        return;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        common::log::warn(kTarget, "Masaüstü bildirimleri başlatılamadı; uyarılar pencerede gösterilecek.",
                          {common::log::field("error", error.what())});
    }
}

DesktopNotifier::~DesktopNotifier() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    if (stop_) {
        const std::uint64_t one = 1;
        // An eventfd write only fails when its counter would overflow, which one write cannot do.
        [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DesktopNotifier::post(std::string summary, std::string body) {
    if (!thread_.joinable()) {
        if (fallback_) {
            fallback_(summary);
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back({common::utf8_lossy(summary), common::utf8_lossy(body)});
    }
    queued_.notify_one();
}

void DesktopNotifier::run() {
    common::set_current_thread_name("notifications");
    for (;;) {
        Notice notice;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            notice = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!show(notice)) {
            return;
        }
    }
}

bool DesktopNotifier::show(const Notice& notice) {
    std::string failure;
    if (auto bus = tray::connect_session_bus(bus_.address, bus_.reply_limit); !bus) {
        failure = bus.error();
    } else {
        Answer answer;
        auto call = send_notify(bus->get(), notice.summary, notice.body, answer);
        if (!call) {
            failure = call.error();
        } else {
            switch (wait_for_answer(bus->get(), answer, stop_.get(), failure)) {
                case Waited::Stopped:
                    // Closed here, so that letting the connection go does not wait to write out
                    // what a stuck daemon does not read.
                    sd_bus_close(bus->get());
                    return false;
                case Waited::Answered:
                    failure = answer.failure;
                    break;
                case Waited::Failed:
                    break;
            }
        }
    }
    if (failure.empty()) {
        common::log::debug(kTarget, "Masaüstü bildirimi gösterildi.");
        return true;
    }
    common::log::warn(kTarget, "Masaüstü bildirimi gösterilemedi; uyarı pencerede gösterilecek.",
                      {common::log::field("reason", failure)});
    if (fallback_) {
        fallback_(notice.summary);
    }
    return true;
}

}  // namespace tarnwell::notify
