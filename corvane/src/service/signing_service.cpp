#include "corvane/signing_service.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "../tls/system_io.hpp"
#include "accept_loop.hpp"
#include "common/paths.hpp"
#include "common/thread_name.hpp"
#include "common/unique_fd.hpp"
#include "connection.hpp"
#include "corvane/worker_client.hpp"
#include "service_runtime.hpp"

namespace corvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Start-up progress goes to standard error, one line at a time.
void say(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
}

unsigned io_thread_count(unsigned wanted) {
    if (wanted != 0) {
        return wanted;
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

// Every open connection holds a descriptor: a thousand pages must not run into the usual soft
// limit of 1024 while the hard limit allows more.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What moves into the service thread.
struct ServiceInputs {
    common::UniqueFd listener;
    tcp listener_protocol;
    TlsConfig tls;
    UiBridgeServiceEnds ends;
    ServiceSettings settings;
};

}  // namespace

struct SigningService::State {
    std::mutex mutex;
    bool stop_requested = false;
    std::function<void()> request_stop;  // set while the accept loop runs
    std::thread thread;
};

namespace {

// The listening socket handed to the runtime: non-blocking again, then registered.
std::optional<tcp::acceptor> hand_over(asio::io_context& io, ServiceInputs& inputs) {
    say("[THREAD] WebSocket sunucusu başlatılıyor (runtime içinde)...");
    tcp::acceptor acceptor(io);
    boost::system::error_code error;
    acceptor.assign(inputs.listener_protocol, inputs.listener.get(), error);
    if (error) {
        const auto failure = tls::io_error_from(error);
        say(fmt::format("[THREAD][HATA] Listener çalışma ortamına devredilemedi: kind={}, {}",
                        failure.kind, failure.text));
        return std::nullopt;
    }
    inputs.listener.release();
    acceptor.native_non_blocking(true, error);
    if (error) {
        const auto failure = tls::io_error_from(error);
        say(fmt::format("[THREAD][HATA] Listener non-blocking moda alınamadı: kind={}, {}",
                        failure.kind, failure.text));
        return std::nullopt;
    }
    say("[THREAD] Listener çalışma ortamına devredildi (non-blocking, G/Ç sürücüsüne kayıtlı).");
    return acceptor;
}

void run_service_thread(const std::shared_ptr<SigningService::State>& state,
                        ServiceInputs inputs) {
    common::set_current_thread_name("wss-server");
    say("[THREAD] WSS arka plan thread'i BAŞLADI (thread adı: wss-server).");
    std::optional<service::ServiceRuntime> runtime;
    try {
        runtime.emplace(io_thread_count(inputs.settings.io_threads),
                        std::max(1U, inputs.settings.blocking_threads));
    } catch (const std::exception& error) {
        say(fmt::format("[THREAD][HATA] Asenkron çalışma ortamı oluşturulamadı, thread "
                        "sonlanıyor: {}",
                        error.what()));
        return;
    }
    say(fmt::format("[THREAD] Asenkron çalışma ortamı oluşturuldu ({} G/Ç thread'i).",
                    runtime->io_thread_count()));

    auto origins = std::make_shared<OriginGate>(inputs.settings.approvals, inputs.ends.consent,
                                                inputs.settings.consent_limit);
    {
        // Everything that belongs to the runtime goes before the runtime does.
        // The accept loop and a stop request meet on one strand, so closing the listener never
        // races an accept that is being started.
        const auto loop_strand = asio::make_strand(runtime->io());
        if (auto acceptor = hand_over(runtime->io(), inputs)) {
            const std::uint16_t port = acceptor->local_endpoint().port();
            auto shared = std::make_shared<const service::ConnectionShared>(service::ConnectionShared{
                inputs.tls, std::move(inputs.settings.card), runtime->blocking(),
                inputs.settings.window_wait, origins, port});
            struct Loop {
                tcp::acceptor acceptor;
                std::atomic<bool> stopping = false;
            };
            const auto loop = std::make_shared<Loop>(std::move(*acceptor));
            {
                std::lock_guard lock(state->mutex);
                state->request_stop = [loop, loop_strand] {
                    asio::post(loop_strand, [loop] {
                        loop->stopping = true;
                        boost::system::error_code ignored;
                        loop->acceptor.close(ignored);
                    });
                };
                if (state->stop_requested) {
                    state->request_stop();
                }
            }
            runtime->block_on(loop_strand,
                              service::ws_sign_server_with_ui(loop->acceptor, std::move(shared),
                                                              std::move(inputs.ends), loop->stopping));
            std::lock_guard lock(state->mutex);
            state->request_stop = nullptr;
        }
    }
    say("[THREAD][UYARI] WSS arka plan thread'i SONLANIYOR (runtime block_on döndü). Sunucu "
        "artık çalışmıyor.");
    origins->close();
    runtime.reset();
}

}  // namespace

ServiceCardAccess agent_card_access() {
    return {
        .list_certificates = [] { return client_list_certificates(); },
        .sign = [](const std::string& slot_id, const std::string& pin,
                   std::span<const std::uint8_t> hash,
                   const std::optional<std::string>& certificate,
                   const std::optional<std::string>& uuid) {
            return client_sign(slot_id, pin, hash, certificate, uuid);
        },
    };
}

ServiceCardAccess worker_card_access(WorkerClient& client) {
    return {
        .list_certificates = [&client] { return client_list_certificates(client); },
        .sign = [&client](const std::string& slot_id, const std::string& pin,
                          std::span<const std::uint8_t> hash,
                          const std::optional<std::string>& certificate,
                          const std::optional<std::string>& uuid) {
            return client_sign(client, slot_id, pin, hash, certificate, uuid);
        },
    };
}

ServiceSettings product_service_settings() {
    ServiceSettings settings;
    settings.approvals = product_origin_approval_files();
    return settings;
}

SigningService::SigningService(std::shared_ptr<State> state, std::uint16_t port)
    : state_(std::move(state)), port_(port) {}

SigningService::~SigningService() { stop(); }

void SigningService::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop_requested = true;
        if (state_->request_stop) {
            state_->request_stop();
        }
    }
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

common::Result<std::unique_ptr<SigningService>> start_signing_service(SecureListener listener,
                                                                      UiBridgeServiceEnds ends,
                                                                      ServiceSettings settings) {
    boost::system::error_code error;
    const auto local = listener.listener.local_endpoint(error);
    if (error) {
        return common::fail(fmt::format("Dinleyici adresi okunamadı: {}",
                                        tls::io_error_from(error).text));
    }
    raise_descriptor_limit();
    // The socket leaves the set-up's I/O context here; the service registers it with its own.
    ServiceInputs inputs{common::UniqueFd(listener.listener.release()), local.protocol(),
                         std::move(listener.tls_config), std::move(ends), std::move(settings)};
    auto state = std::make_shared<SigningService::State>();
    try {
        state->thread = std::thread(run_service_thread, state, std::move(inputs));
    } catch (const std::system_error& failure) {
        return common::fail(failure.what());
    }
    return std::unique_ptr<SigningService>(new SigningService(std::move(state), local.port()));
}

std::unique_ptr<SigningService> call_ws_sign_server(
    UiBridgeServiceEnds ends, ServiceSettings settings, std::string_view address,
    const common::Result<std::filesystem::path>& app_root) {
    say("");
    say("[WSS] ================================================");
    say(fmt::format("[WSS] WSS sunucusu başlatılıyor. Hedef bind adresi: {}", address));
    const auto executable = common::executable_path();
    say(fmt::format("[WSS] exe yolu: {}", executable ? executable->string()
                                                     : executable.error().full_text()));
    const auto finish = [] {
        say("[WSS] ================================================");
        say("");
    };
    asio::io_context setup;
    auto listener = create_secure_listener(setup, address, app_root);
    if (!listener) {
        say(fmt::format("[WSS][KRİTİK HATA] Güvenli listener oluşturulamadı! Sebep zinciri: {}",
                        listener.error().full_text()));
        say("[WSS][KRİTİK HATA] (Olası nedenler: sertifika/anahtar dosyası eksik, port zaten "
            "kullanımda, ya da izin sorunu.)");
        say("[WSS][KRİTİK HATA] WebSocket sunucusu BAŞLATILAMADI çünkü listener/acceptor "
            "oluşturulamadı.");
        finish();
        return nullptr;
    }
    boost::system::error_code error;
    const auto port = listener->listener.local_endpoint(error).port();
    say(fmt::format("[WSS] Port {} başarıyla bağlandı ve rezerve edildi (listener + TLS acceptor "
                    "hazır).",
                    port));
    say("[WSS] call_ws_sign_server çağrılıyor (arka plan thread'i başlatılacak)...");
    auto service = start_signing_service(std::move(*listener), std::move(ends), std::move(settings));
    if (!service) {
        say(fmt::format("[THREAD][HATA] WSS thread spawn EDİLEMEDİ: {}", service.error().full_text()));
        finish();
        return nullptr;
    }
    say("[THREAD] WSS thread spawn edildi (canlı).");
    say("[WSS] WebSocket arka plan servisi aktif (spawn tamamlandı).");
    finish();
    return std::move(*service);
}

std::unique_ptr<SigningService> call_ws_sign_server(UiBridgeServiceEnds ends) {
    return call_ws_sign_server(std::move(ends), product_service_settings(), kServiceAddress,
                               common::app_root());
}

}  // namespace corvane
