#include "corvane/pkcs11_call.hpp"
#include "corvane/pkcs11_module.hpp"
#include "pkcs11_interface.hpp"

namespace corvane::pkcs11 {
namespace {

// The default interface (no name, no version asked). Any answer but a table of version 2 or
// later leaves the choice to C_GetFunctionList, as a 2.x module would be used anyway.
CK_FUNCTION_LIST* default_interface_table(const SharedLibrary& library) {
    auto get_interface = library.function<detail::GetInterfaceFunction>("C_GetInterface");
    if (!get_interface) {
        return nullptr;
    }
    detail::Interface* interface = nullptr;
    if (!checked_call("C_GetInterface", *get_interface, nullptr, nullptr, &interface,
                      CK_FLAGS{0}) ||
        interface == nullptr || interface->function_list == nullptr) {
        return nullptr;
    }
    // Every interface table starts with the 2.40 layout: a version, then the 2.40 functions.
    auto* table = static_cast<CK_FUNCTION_LIST*>(interface->function_list);
    return table->version.major >= 2 ? table : nullptr;
}

std::expected<CK_FUNCTION_LIST*, std::string> function_list_table(const SharedLibrary& library) {
    auto get_function_list = library.function<CK_C_GetFunctionList>("C_GetFunctionList");
    if (!get_function_list) {
        return std::unexpected(get_function_list.error());
    }
    CK_FUNCTION_LIST* table = nullptr;
    if (auto called = checked_call("C_GetFunctionList", *get_function_list, &table); !called) {
        return std::unexpected(called.error().text());
    }
    if (table == nullptr) {
        return std::unexpected(std::string("C_GetFunctionList fonksiyon listesi döndürmedi"));
    }
    return table;
}

}  // namespace

std::expected<std::shared_ptr<const Module>, std::string> Module::open(
    const std::filesystem::path& file) {
    auto library = SharedLibrary::open(file);
    if (!library) {
        return std::unexpected(library.error());
    }
    CK_FUNCTION_LIST* table = default_interface_table(*library);
    if (table == nullptr) {
        auto listed = function_list_table(*library);
        if (!listed) {
            return std::unexpected(listed.error());
        }
        table = *listed;
    }
    return std::shared_ptr<const Module>(new Module(std::move(*library), table, file));
}

}  // namespace corvane::pkcs11
