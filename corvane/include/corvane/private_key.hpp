#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/operation_result.hpp"
#include "corvane/pkcs11_session.hpp"

namespace corvane {

// One private key as the key choice sees it.
struct KeyRecord {
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    CK_KEY_TYPE key_type = 0;
    std::optional<std::vector<std::uint8_t>> id;  // CKA_ID; none when empty or unreadable
    bool may_sign = false;                        // CKA_SIGN; false when unreadable

    friend bool operator==(const KeyRecord&, const KeyRecord&) = default;
};

// "KeyType { val: 3 }": how the texts write a key type.
std::string key_type_text(CK_KEY_TYPE key_type);

// The key types this agent signs with: RSA (CKM_RSA_PKCS) and EC (CKM_ECDSA).
bool is_supported_key_type(CK_KEY_TYPE key_type);

// The private key to sign with, in a logged-in session: the first whose CKA_ID equals
// `certificate_id` when one is given, else the first that may sign, else the first readable one.
// Messages tell the key type and which rule chose it; a key whose type cannot be read is dropped
// with an error.
OperationResult<KeyRecord> select_private_key(
    const pkcs11::Session& session, const std::optional<std::vector<std::uint8_t>>& certificate_id);

}  // namespace corvane
