#pragma once
// The table the build generates from the embedded files; only embedded_assets.cpp reads it.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwell::assets::detail {

struct AssetEntry {
    std::string_view name;
    const std::uint8_t* data;
    // Written by the assembler next to the data, so it needs no pointer arithmetic across symbols.
    const std::uint64_t* size;
};

// Sorted by name.
extern const std::span<const AssetEntry> asset_table;
extern const std::span<const std::string_view> asset_names;

}  // namespace tarnwell::assets::detail
