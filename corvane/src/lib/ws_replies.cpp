/*
 * Builds the texts sent to the page: fixed notices and errors, the certificate list and the
 * outcome of a signing. Each reply is assembled as a JSON object and goes through
 * write_sorted_json, so the order in which members are added here has no effect on the text. The
 * two task failure functions instead make a failed result, which can then take the same path as an
 * ordinary one.
 */
#include "corvane/ws_replies.hpp"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "corvane/ws_json.hpp"

namespace corvane {
namespace {

namespace json = boost::json;

json::string_view view(std::string_view text) {
    return {text.data(), text.size()};
}

json::array texts(const std::vector<std::string>& list) {
    json::array array;
    array.reserve(list.size());
    for (const auto& text : list) {
        array.emplace_back(view(text));
    }
    return array;
}

// The inner braces are one name and value pair, so greeting_reply() yields {"info":"Bağlandı"}.
// The object copies both texts, so the views need to last only for this call.
std::string reply(std::string_view name, std::string_view text) {
    return write_sorted_json(json::object{{view(name), view(text)}});
}

}  // namespace

std::string greeting_reply() {
    return reply("info", "Bağlandı");
}

std::string waiting_notice_reply() {
    // The apostrophe is U+2019 (right single quotation mark), not the ASCII one.
    return reply("info", "PIN veya Slot ID eksik, UI’dan bekleniyor...");
}

std::string missing_parameters_reply() {
    return reply("error", "Eksik parametreler");
}

std::string invalid_hash_reply() {
    return reply("error", "Geçersiz hash formatı");
}

std::string timeout_reply() {
    return reply("error", "PIN veya Slot ID alınamadı (timeout)");
}

json::value page_json(const CertificateInfo& certificate) {
    return json::object{
        {"base64", view(certificate.base64)},          {"issuer", view(certificate.issuer)},
        {"key_type", view(certificate.key_type)},      {"label", view(certificate.label)},
        {"mechanisms", texts(certificate.mechanisms)}, {"not_after", view(certificate.not_after)},
        {"slot_id", view(certificate.slot_id)},        {"subject", view(certificate.subject)},
    };
}

json::value page_json(const SignatureData& signature) {
    if (const auto* slot = std::get_if<SignatureData::SlotCertificate>(&signature.value)) {
        return json::object{{"certificate", view(slot->certificate)},
                            {"signature", view(slot->signature)}};
    }
    // std::get throws std::bad_variant_access if the variant holds neither form, so a further
    // alternative needs its own branch before this line.
    const auto& caller = std::get<SignatureData::CallerCertificate>(signature.value);
    return json::object{{"signature", view(caller.signature)}, {"uuid", view(caller.uuid)}};
}

std::string certificate_list_reply(const OperationResult<std::vector<CertificateInfo>>& listing) {
    json::array records;
    // Without data the array stays empty and the page gets {"result":[]}, the same as for a
    // listing that found no certificates; the listing's messages and errors are not passed on.
    if (listing.data) {
        records.reserve(listing.data->size());
        for (const auto& certificate : *listing.data) {
            records.push_back(page_json(certificate));
        }
    }
    return write_sorted_json(json::object{{"result", std::move(records)}});
}

std::string signing_reply(const OperationResult<json::value>& signing) {
    json::object reply{{"errors", texts(signing.errors)}, {"messages", texts(signing.messages)}};
    // The reply has either "result" or "error", not both, while "errors" and "messages" are
    // present even when empty. A failure with the single error "x" gives {"error":"İmzalama
    // başarısız","errors":["x"],"messages":[]}. Data that is JSON null takes the failure branch.
    if (signing.data && !signing.data->is_null()) {
        reply["result"] = *signing.data;
    } else {
        reply["error"] = "İmzalama başarısız";
    }
    return write_sorted_json(reply);
}

std::string signing_reply(const OperationResult<SignatureData>& signing) {
    // The order is data, messages, errors; both lists hold strings, so swapping them would compile
    // unnoticed. Data stays empty for a failed signing, which leads the overload above to its
    // "error" branch.
    OperationResult<json::value> page{std::nullopt, signing.messages, signing.errors};
    if (signing.data) {
        page.data = page_json(*signing.data);
    }
    return signing_reply(page);
}

// The reason becomes part of an error text that signing_reply would list under "errors", so the
// page can see it.
OperationResult<SignatureData> signing_task_failure(std::string_view reason) {
    return OperationResult<SignatureData>::failure(
        fmt::format("İmzalama görevi çöktü: {}", reason));
}

OperationResult<std::vector<CertificateInfo>> listing_task_failure(std::string_view reason) {
    return OperationResult<std::vector<CertificateInfo>>::failure(
        fmt::format("Sertifika listeleme görevi çöktü: {}", reason));
}

}  // namespace corvane
