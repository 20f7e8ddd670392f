#pragma once

#include <p11-kit/pkcs11.h>

#include <vector>

#include "corvane/pkcs11_call.hpp"
#include "corvane/pkcs11_module.hpp"

// What a module tells about its slots, without a session.
namespace corvane::pkcs11 {

// C_GetSlotList(tokenPresent = CK_TRUE): the slots that hold a token, in the module's order. A
// count query, then the list; asked again if a token arrived between the two.
Result<std::vector<CK_SLOT_ID>> slots_with_token(const Module& module);

// C_GetTokenInfo: label, manufacturerID, model and serialNumber as the module fills them
// (blank-padded, not terminated).
Result<CK_TOKEN_INFO> token_info(const Module& module, CK_SLOT_ID slot);

// C_GetMechanismList: a count query (Error::step Length), then the codes in the module's order
// (Error::step Values). A count of zero answers an empty list without the second call. A table
// without the function fails with Error::missing.
Result<std::vector<CK_MECHANISM_TYPE>> mechanism_list(const Module& module, CK_SLOT_ID slot);

}  // namespace corvane::pkcs11
