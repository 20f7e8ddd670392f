#include <imgui.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>

#include "app/pages.hpp"
#include "app/texts/update_action.hpp"
#include "app/widgets.hpp"
#include "common/brand.hpp"
#include "common/white_space.hpp"

// The notice of a newer version: what the manifest's strategy for this platform lets the user do.
namespace tarnwell::app {

namespace {

constexpr float kButtonHeight = 40;
// Two buttons side by side with their gap: the row is centred on this width.
constexpr float kButtonRowWidth = 270;

// The address without the white space around it, when it is one to open: the manifest comes from
// the network, and only an https:// address may reach the desktop's opener (which would as well
// run a local file or any other scheme's handler).
std::optional<std::string> safe_address(const std::string& address) {
    const std::string_view trimmed = common::trim_white_space(address);
    constexpr std::string_view kScheme = "https://";
    if (trimmed.size() <= kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), trimmed.begin(),
                    [](char wanted, char given) { return wanted == (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given); })) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// True when the address was handed over; otherwise the dialog stays for a retry and says so.
bool open_or_complain(DesktopActions* desktop, const std::string& address, bool end_on_success) {
    if (desktop == nullptr) {
        return false;
    }
    const auto safe = safe_address(address);
    if (!safe) {
        // Standard error lands in the application log.
        std::cerr << "Tarayıcı açılamadı: adres https:// ile başlamıyor\n";
        return false;
    }
    if (const auto error = desktop->open_address(*safe)) {
        std::cerr << "Tarayıcı açılamadı: " << *error << '\n';
        return false;
    }
    if (end_on_success) {
        desktop->end_program();
    }
    return true;
}

}  // namespace

void draw_update_dialog(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    DesktopActions* desktop = context.resources.desktop.get();
    // Derived anew every frame, so it always matches the manifest on screen.
    const UpdateAction action = update_action(*state.update_info, kRunningPlatform);
    const auto* install = std::get_if<UpdateAction::Install>(&action.value);
    const auto* package = std::get_if<UpdateAction::PackageCommand>(&action.value);

    if (begin_dialog("Guncelleme Penceresi", palette, 300, 400)) {
        // Kept in the dialog's own toolkit storage: the note stays while the dialog is open.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID copied_id = ImGui::GetID("command_copied");
        const ImGuiID failed_id = ImGui::GetID("open_failed");
        const auto open = [&](const std::string& address, bool end_on_success) {
            storage->SetBool(failed_id, !open_or_complain(desktop, address, end_on_success));
        };

        space(10);
        centred_text(fonts, FontFamily::MulishBold, 22, palette.accent_blue,
                     "Yeni Bir Sürüm Bulundu!");
        space(10);
        ImGui::Separator();
        space(10);
        const std::string versions = "Mevcut Sürüm: v" + std::string(common::APP_VERSION) +
                                     "\nYeni Sürüm: v" + state.update_info->latest_version;
        centred_wrapped_text(fonts, FontFamily::MulishRegular, 16, palette.body_text, versions);
        space(15);
        centred_wrapped_text(fonts, FontFamily::MulishRegular, 16, palette.body_text,
                             state.update_info->release_notes);

        if (package != nullptr) {
            space(15);
            centred_wrapped_text(fonts, FontFamily::MulishRegular, 14, palette.body_text,
                                 "Güncelleme paket yöneticisi ile yapılır. Aşağıdaki komutu "
                                 "bir terminalde çalıştırın:");
            space(8);
            centred_wrapped_text(fonts, FontFamily::Monospace, 13, palette.accent_blue,
                                 package->command);
        } else if (install == nullptr) {
            space(15);
            centred_wrapped_text(fonts, FontFamily::MulishRegular, 14, palette.body_text,
                                 "Bu platformda otomatik güncelleme desteklenmiyor. Lütfen "
                                 "sistem yöneticinizle görüşün.");
        }
        space(30);

        centre_next(kButtonRowWidth);
        const float row_top = ImGui::GetCursorPosY();
        ImGui::BeginGroup();
        space(23);
        if (install != nullptr && styled_button(fonts, palette, "Şimdi Güncelle")) {
            open(install->url, true);
        }
        if (package != nullptr) {
            if (styled_button(fonts, palette, "Komutu Kopyala") && desktop != nullptr) {
                desktop->copy_to_clipboard(package->command);
                storage->SetBool(copied_id, true);
            }
            if (package->info_url && styled_button(fonts, palette, "Sayfayı Aç")) {
                open(*package->info_url, false);
            }
        }
        ImGui::EndGroup();
        const float group_height = ImGui::GetItemRectSize().y;
        ImGui::SameLine(0, 10);
        // Centred against the column of action buttons beside it.
        ImGui::SetCursorPosY(row_top + std::max(0.0F, (group_height - kButtonHeight) / 2));
        if (styled_button(fonts, palette, "Daha Sonra")) {
            state.show_update = false;
        }

        if (storage->GetBool(failed_id)) {
            space(6);
            centred_text(fonts, FontFamily::MulishRegular, 13, palette.brand, "Tarayıcı açılamadı");
        }
        if (package != nullptr && storage->GetBool(copied_id)) {
            space(6);
            centred_text(fonts, FontFamily::MulishRegular, 13, palette.accent_blue,
                         "Komut panoya kopyalandı.");
        }
        space(5);
    }
    end_dialog();
}

}  // namespace tarnwell::app
