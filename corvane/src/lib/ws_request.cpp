#include "corvane/ws_request.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "corvane/ws_json.hpp"

namespace corvane {
namespace {

namespace json = boost::json;

// A member of the wrong type counts as absent.
std::optional<std::string_view> text_view(const json::object& object, std::string_view name) {
    const json::value* value = object.if_contains(json::string_view(name.data(), name.size()));
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const json::string& text = value->get_string();
    return std::string_view(text.data(), text.size());
}

std::optional<std::string> text_member(const json::object& object, std::string_view name) {
    return text_view(object, name).transform([](std::string_view text) { return std::string(text); });
}

PageRequest signing_request(const json::object& request, const std::string& hash_text) {
    auto hash = decode_page_hash(hash_text);
    if (!hash) {
        return {PageRequest::InvalidHash{}};
    }
    auto slot_id = text_member(request, "slot_id");
    const auto pin = text_view(request, "pin");
    if (!slot_id || !pin) {
        return {PageRequest::WindowSign{std::move(*hash)}};
    }
    auto certificate = text_member(request, "certificate");
    // The uuid only names the result of a request that chose its certificate.
    auto uuid = certificate ? text_member(request, "uuid") : std::nullopt;
    return {PageRequest::DirectSign{std::move(*slot_id), common::Secret(*pin), std::move(*hash),
                                    std::move(certificate), std::move(uuid)}};
}

}  // namespace

PageRequest classify_page_request(const json::value& request) {
    const json::object* object = request.if_object();
    if (object == nullptr) {
        return {PageRequest::MissingParameters{}};
    }
    if (object->contains("get_certificates")) {
        return {PageRequest::ListCertificates{}};
    }
    // Whether slot and PIN make the request direct is decided inside: the hash is decoded for both
    // kinds alike, and an invalid one ends either before anything else happens.
    if (auto hash = text_member(*object, "hash")) {
        return signing_request(*object, *hash);
    }
    return {PageRequest::MissingParameters{}};
}

std::optional<PageRequest> read_page_request(std::string_view frame) {
    auto value = read_page_json(frame);
    if (!value) {
        return std::nullopt;
    }
    return classify_page_request(*value);
}

}  // namespace corvane
