#pragma once

#include <p11-kit/pkcs11.h>

// PKCS#11 3.0's C_GetInterface, which p11-kit's 2.40 header does not declare yet. The layout and
// signature are those of the OASIS 3.0 header.
namespace corvane::pkcs11::detail {

struct Interface {
    CK_UTF8CHAR* interface_name;
    void* function_list;
    CK_FLAGS flags;
};

// CK_RV C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,
//                      CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags)
using GetInterfaceFunction = CK_RV (*)(CK_UTF8CHAR*, CK_VERSION*, Interface**, CK_FLAGS);

}  // namespace corvane::pkcs11::detail
