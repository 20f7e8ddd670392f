#pragma once

#include <p11-kit/pkcs11.h>

#include <expected>
#include <string>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/pkcs11_module.hpp"
#include "corvane/provider_discovery.hpp"

// The ScanTokens request: what every token in every loaded module is and whose it is.
namespace corvane {

// Why a module's exported C_GetFunctionList gave no table.
struct ExportedTableFailure {
    enum class Kind {
        MissingExport,  // the file does not export it; `lookup_error` holds the loader's text
        CallFailed,     // it answered `rv`
        NoTable,        // it answered CKR_OK and a null table
    };
    Kind kind = Kind::NoTable;
    std::string lookup_error;
    CK_RV rv = CKR_OK;
};

// The table the module's own C_GetFunctionList hands out, asked anew on every call. The scan
// and the listing judge which functions a module offers by this table, whatever interface the
// module was bound through.
std::expected<CK_FUNCTION_LIST*, ExportedTableFailure> exported_function_table(
    const pkcs11::Module& module);

// Every token of every provider, in provider and slot order, with its owner read from its
// certificates. Data is always present (possibly empty) and messages stay empty; a provider or a
// slot that cannot be read adds an error and the scan goes on. Asks for no PIN.
OperationResult<std::vector<TokenSlotInfo>> scan_tokens(
    const std::vector<LoadedProvider>& providers);

}  // namespace corvane
