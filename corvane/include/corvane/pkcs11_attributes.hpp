#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvane/pkcs11_call.hpp"
#include "corvane/pkcs11_session.hpp"

namespace corvane::pkcs11 {

using Bytes = std::vector<std::uint8_t>;

// Reads attributes of one object, in the order asked, with two C_GetAttributeValue calls: the
// lengths first (empty buffers), then the values in buffers of those lengths. An attribute the
// object does not have or will not reveal (length CK_UNAVAILABLE_INFORMATION; the call's
// CKR_ATTRIBUTE_TYPE_INVALID or CKR_ATTRIBUTE_SENSITIVE) comes back as no value; any other result
// fails, with Error::step telling which of the two calls it was. A returned length is used only
// up to the size of its buffer.
Result<std::vector<std::optional<Bytes>>> read_attributes(const Session& session,
                                                          CK_OBJECT_HANDLE object,
                                                          std::span<const CK_ATTRIBUTE_TYPE> types);

Result<std::optional<Bytes>> read_attribute(const Session& session, CK_OBJECT_HANDLE object,
                                            CK_ATTRIBUTE_TYPE type);

// A CK_ULONG attribute (CKA_KEY_TYPE, CKA_CLASS): no value when absent or not of that size.
Result<std::optional<CK_ULONG>> read_ulong_attribute(const Session& session,
                                                     CK_OBJECT_HANDLE object,
                                                     CK_ATTRIBUTE_TYPE type);

// A CK_BBOOL attribute (CKA_SIGN): no value when absent or not one byte.
Result<std::optional<bool>> read_bool_attribute(const Session& session, CK_OBJECT_HANDLE object,
                                                CK_ATTRIBUTE_TYPE type);

}  // namespace corvane::pkcs11
