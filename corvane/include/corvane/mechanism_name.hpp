#pragma once

#include <string>

namespace corvane {

// The CKM_ name of a mechanism code the window knows, else the code as "0x" and upper-case hex
// without leading zeros. `code` is a CK_MECHANISM_TYPE.
std::string mechanism_name(unsigned long code);

}  // namespace corvane
