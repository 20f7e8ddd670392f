#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages.hpp"
#include "app/widgets.hpp"
#include "journal/local_time_text.hpp"

// The signing history page: the journal's newest entries in a table that scrolls, newest first.
namespace tarnwell::app {

namespace {

using journal::JournalEntry;
using journal::SigningJournal;

constexpr std::size_t kShownEntries = 50;
const ImVec2 kTableMin{80, 186};
const ImVec2 kTableSize{864, 552};
constexpr float kTableMargin = 20;
constexpr Rgba kDarkHeading = opaque(0xD9AEC9);

// The entries drawn last, read again only when the journal has changed since. Frames are drawn
// on the window's thread alone.
struct ShownEntries {
    std::weak_ptr<SigningJournal> journal;
    std::optional<std::uint64_t> generation;
    std::vector<JournalEntry> entries;
};

const std::vector<JournalEntry>& entries_of(const std::shared_ptr<SigningJournal>& journal) {
    static ShownEntries shown;
    const bool same_journal =
        !shown.journal.owner_before(journal) && !journal.owner_before(shown.journal);
    // Read before the entries: a record in between only makes the next frame read them again.
    const std::uint64_t generation = journal->generation();
    if (!same_journal || shown.generation != generation) {
        shown.journal = journal;
        shown.generation = generation;
        shown.entries = journal->latest(kShownEntries);
    }
    return shown.entries;
}

std::string result_text(const JournalEntry& entry) {
    if (entry.success) {
        return "Başarılı";
    }
    return entry.outcome.empty() ? "Başarısız" : entry.outcome;
}

void draw_table(DrawContext& context, const std::vector<JournalEntry>& entries) {
    const Fonts& fonts = context.resources.fonts;
    const Palette& palette = context.palette;
    framed_rect(ImGui::GetWindowDrawList(), kTableMin, kTableMin + kTableSize, palette, 20,
                palette.surface);
    ImGui::SetCursorScreenPos(kTableMin + ImVec2{kTableMargin, kTableMargin});
    constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerH |
                                       ImGuiTableFlags_SizingStretchProp;
    // The rows lie on the card itself, told apart by thin lines only.
    ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, imgui_color(palette.surface));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {8, 6});
    if (ImGui::BeginTable("signing_history", 5, kFlags,
                          kTableSize - ImVec2{2 * kTableMargin, 2 * kTableMargin})) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("time", ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn("site", ImGuiTableColumnFlags_WidthStretch, 2.0F);
        ImGui::TableSetupColumn("owner", ImGuiTableColumnFlags_WidthStretch, 1.6F);
        ImGui::TableSetupColumn("result", ImGuiTableColumnFlags_WidthStretch, 2.0F);
        ImGui::TableSetupColumn("pin", ImGuiTableColumnFlags_WidthFixed, 80);

        ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
        for (const char* heading : {"Zaman", "Site", "Sertifika Sahibi", "Sonuç", "PIN"}) {
            ImGui::TableNextColumn();
            text(fonts, FontFamily::MulishBold, 14,
                 context.state.dark ? kDarkHeading : palette.brand, heading);
        }
        const auto cell = [&](std::string_view value) {
            ImGui::TableNextColumn();
            wrapped_text(fonts, FontFamily::MulishRegular, 14, palette.body_text, value);
        };
        for (const JournalEntry& entry : entries) {
            ImGui::TableNextRow();
            cell(journal::local_time_text(entry.time));
            cell(entry.origin ? *entry.origin : "Bu bilgisayardan");
            cell(entry.certificate_owner);
            cell(result_text(entry));
            cell(entry.pin_source == corvane::PinSource::Page ? "Sayfadan" : "Pencereden");
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

}  // namespace

void draw_signing_history_page(DrawContext& context) {
    const Fonts& fonts = context.resources.fonts;
    text(fonts, FontFamily::MulishRegular, 28, context.palette.brand, "İmza Geçmişi");
    space(20);
    if (!context.state.journal) {
        text(fonts, FontFamily::MulishRegular, 20, context.palette.body_text,
             "İmza geçmişi tutulamıyor: kullanıcı veri dizini bulunamadı.");
        return;
    }
    const auto& entries = entries_of(context.state.journal);
    if (entries.empty()) {
        text(fonts, FontFamily::MulishRegular, 20, context.palette.body_text,
             "Henüz imza kaydı yok.");
        return;
    }
    draw_table(context, entries);
}

}  // namespace tarnwell::app
