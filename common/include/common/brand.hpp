/*
 * One version string and five spellings of the same product name, from the Turkish display form
 * down to a lower-case ASCII slug, all compile-time constants.
 */
#pragma once

#include <string_view>

// Product constants shared by every layer.
namespace common {

inline constexpr std::string_view APP_VERSION = "0.6.4";
inline constexpr std::string_view BRAND_TITLE = "Halden İmza Aracı";
inline constexpr std::string_view BRAND_ID = "HaldenImzaAraci";
inline constexpr std::string_view BRAND_FOLDER = "Halden Imza Araci";
inline constexpr std::string_view BRAND_SLUG = "Halden-Imza-Araci";
inline constexpr std::string_view BRAND_SLUG_LOWER = "halden-imza-araci";

}  // namespace common
