/*
 * Finds C_GetFunctionList in the module's library and calls it, reporting separately a missing
 * symbol, a failed call and a call that succeeded without giving a table. The table belongs to the
 * module: callers must not free it or use it after the library is unloaded.
 */
#include "corvane/pkcs11_call.hpp"
#include "corvane/token_scan.hpp"

namespace corvane {

std::expected<CK_FUNCTION_LIST*, ExportedTableFailure> exported_function_table(
    const pkcs11::Module& module) {
    using Kind = ExportedTableFailure::Kind;
    auto get_function_list = module.library().function<CK_C_GetFunctionList>("C_GetFunctionList");
    if (!get_function_list) {
        return std::unexpected(
            ExportedTableFailure{Kind::MissingExport, get_function_list.error(), CKR_OK});
    }
    CK_FUNCTION_LIST* table = nullptr;
    if (auto called = pkcs11::checked_call("C_GetFunctionList", *get_function_list, &table);
        !called) {
        return std::unexpected(ExportedTableFailure{Kind::CallFailed, {}, called.error().rv});
    }
    if (table == nullptr) {
        return std::unexpected(ExportedTableFailure{Kind::NoTable, {}, CKR_OK});
    }
    return table;
}

}  // namespace corvane
