#include "corvane/origin_gate.hpp"

#include <fmt/format.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "corvane/origin_list.hpp"

namespace corvane {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

constexpr std::string_view kTarget = "corvane";
constexpr std::string_view kFileName = "allowed_origins";

}  // namespace

OriginApprovalFiles product_origin_approval_files() {
    OriginApprovalFiles files;
    if (const auto root = common::app_root()) {
        files.administrator = *root / kFileName;
    }
    if (const auto data = common::per_user_data_folder()) {
        files.user = *data / kFileName;
    }
    return files;
}

// One question put to the user. Its waiters are timers of the connections waiting for the answer,
// each on its connection's strand; the answer cancels them there. The question only watches them:
// a connection that has gone takes its timer with it.
struct OriginGate::Question {
    std::string key;
    asio::steady_timer::time_point deadline;
    std::optional<bool> answer;
    std::vector<std::weak_ptr<asio::steady_timer>> waiters;

    // Under the gate's lock, before its runtime is torn down (close() comes first).
    void wake_waiters() {
        for (const auto& waiter : waiters) {
            if (const auto timer = waiter.lock()) {
                asio::post(timer->get_executor(), [waiter] {
                    if (const auto alive = waiter.lock()) {
                        alive->cancel();
                    }
                });
            }
        }
        waiters.clear();
    }
};

OriginGate::OriginGate(OriginApprovalFiles files, std::optional<ConsentSender> ask,
                       std::chrono::milliseconds answer_limit)
    : files_(std::move(files)), ask_(std::move(ask)), answer_limit_(answer_limit) {}

bool OriginGate::listed_in_files(const std::string& key) const {
    for (const auto& file : {files_.administrator, files_.user}) {
        if (!file) {
            continue;
        }
        const auto origins = read_origin_list(*file);
        if (!origins) {
            log::warn(kTarget, fmt::format("[WSS] İzinli kaynak listesi okunamadı: {}",
                                           origins.error().full_text()));
            continue;
        }
        if (std::ranges::find(*origins, key) != origins->end()) {
            return true;
        }
    }
    return false;
}

asio::awaitable<bool> OriginGate::admits(std::string origin) {
    if (!origin_has_allowed_form(origin)) {
        co_return false;
    }
    const std::string key = origin_key(origin);
    if (listed_in_files(key)) {
        co_return true;
    }
    const auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    std::shared_ptr<Question> question;
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto known = answers_.find(key); known != answers_.end()) {
            co_return known->second;
        }
        if (const auto open = open_.find(key); open != open_.end()) {
            question = open->second;
        } else {
            // One question on the screen at a time: a page cycling through made-up origins
            // cannot pile questions up until the user clicks yes to make them stop.
            if (!ask_ || closed_ || !open_.empty()) {
                co_return false;
            }
            question = std::make_shared<Question>();
            question->key = key;
            question->deadline = asio::steady_timer::clock_type::now() + answer_limit_;
            open_.emplace(key, question);
            ask = true;
        }
        question->waiters.push_back(timer);
    }
    // Sent outside the lock: sending wakes the window, which may be answering another question.
    if (ask) {
        auto answer = [gate = weak_from_this(), question](bool allowed) {
            if (const auto alive = gate.lock()) {
                alive->settle(question, allowed, true);
            }
        };
        if (!ask_->send(OriginConsentQuestion{key, std::move(answer)})) {
            // No window to ask: a refusal, not remembered.
            settle(question, false, false);
        }
    }
    timer->expires_at(question->deadline);
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));

    std::lock_guard lock(mutex_);
    if (question->answer) {
        co_return *question->answer;
    }
    // Out of time: a later connection from this origin asks again.
    if (const auto open = open_.find(key); open != open_.end() && open->second == question) {
        open_.erase(open);
    }
    co_return false;
}

void OriginGate::settle(const std::shared_ptr<Question>& question, bool allowed, bool remember) {
    {
        std::lock_guard lock(mutex_);
        if (question->answer || closed_) {
            return;
        }
        question->answer = allowed;
        if (remember) {
            answers_[question->key] = allowed;
        }
        if (const auto open = open_.find(question->key);
            open != open_.end() && open->second == question) {
            open_.erase(open);
        }
        question->wake_waiters();
    }
    if (allowed && remember && files_.user) {
        if (const auto stored = add_origin_to_list(*files_.user, question->key); !stored) {
            log::warn(kTarget, fmt::format("[WSS] Onaylanan kaynak kaydedilemedi: {}",
                                           stored.error().full_text()));
        }
    }
}

void OriginGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_.clear();
}

}  // namespace corvane
