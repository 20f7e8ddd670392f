#include "app/refresh_certificates.hpp"

#include <iostream>
#include <utility>

namespace tarnwell::app {

void refresh_certificates(AppState& state) {
    std::cerr << "Yenileme: Kartlar taranıyor...\n";
    auto listed = state.card ? state.card->list_certificates()
                             : corvane::OperationResult<std::vector<corvane::CertificateInfo>>{};
    for (const auto& error : listed.errors) {
        std::cerr << "[YENİLEME] " << error << '\n';
    }
    if (!listed.data) {
        std::cerr << "Tarama başarısız. Ekran temizleniyor.\n";
        state.certificates.clear();
        state.tokens.clear();
        // Kept for the result window, which shows it only if opened before a newer status.
        if (!listed.errors.empty()) {
            state.result = corvane::SignStatus::error(listed.errors.front());
        }
        state.show_no_card = true;
        return;
    }
    state.certificates = std::move(*listed.data);
    auto tokens = state.card->scan_tokens();
    if (tokens.data) {
        state.tokens = std::move(*tokens.data);
    } else {
        state.tokens.clear();
    }
    if (state.certificates.empty()) {
        std::cerr << "Kart yok ya da içinde sertifika okunamadı.\n";
        state.show_no_card = true;
    } else {
        state.show_no_card = false;
    }
    std::cout << "Yenileme bitti. Sertifika sayısı: " << state.certificates.size() << std::endl;
}

}  // namespace tarnwell::app
