#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "corvane/pkcs11_call.hpp"
#include "corvane/pkcs11_session.hpp"

namespace corvane::pkcs11 {

// The search template: CKA_CLASS, and CKA_CERTIFICATE_TYPE when given. {CKO_PRIVATE_KEY} or
// {CKO_CERTIFICATE, CKC_X_509}.
struct ObjectFilter {
    ObjectFilter(CK_OBJECT_CLASS class_value,
                 std::optional<CK_CERTIFICATE_TYPE> certificate_type_value = std::nullopt)
        : object_class(class_value), certificate_type(certificate_type_value) {}

    CK_OBJECT_CLASS object_class;
    std::optional<CK_CERTIFICATE_TYPE> certificate_type;
};

// One object search on a session: C_FindObjectsInit when it begins, C_FindObjectsFinal (result
// ignored) when it goes away, so the two are always paired. Borrows the session, which must
// outlive it; one search per session at a time, as PKCS#11 allows no more.
class FindObjects {
  public:
    static Result<FindObjects> begin(const Session& session, const ObjectFilter& filter);

    FindObjects(FindObjects&& other) noexcept;
    FindObjects& operator=(FindObjects&&) = delete;
    FindObjects(const FindObjects&) = delete;
    FindObjects& operator=(const FindObjects&) = delete;
    ~FindObjects();

    // One C_FindObjects call for at most `max_count` handles; fewer means the search is done.
    Result<std::vector<CK_OBJECT_HANDLE>> next(std::size_t max_count);

  private:
    FindObjects(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session) noexcept
        : functions_(functions), session_(session) {}

    CK_FUNCTION_LIST* functions_;  // null once finished
    CK_SESSION_HANDLE session_;
};

// A whole search: begin, C_FindObjects until the module has no more or `max_count` handles are
// found, then C_FindObjectsFinal. Handles in the module's order.
Result<std::vector<CK_OBJECT_HANDLE>> find_objects(
    const Session& session, const ObjectFilter& filter,
    std::size_t max_count = std::numeric_limits<std::size_t>::max());

}  // namespace corvane::pkcs11
