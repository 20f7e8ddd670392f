/*
 * Turns an errno value into a message that ends with its number. Common errors have a Turkish text
 * here and the rest use the C library's wording; ENOENT gives "Dosya ya da dizin bulunamadı (os
 * error 2)".
 */
#include "common/system_error_text.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace common {
namespace {

const char* turkish_description(int error_number) {
    switch (error_number) {
        case ENOENT: return "Dosya ya da dizin bulunamadı";
        case EACCES: return "Erişim engellendi";
        case EPERM: return "İşleme izin verilmedi";
        case EROFS: return "Dosya sistemi salt okunur";
        case ENOSPC: return "Aygıtta yer kalmadı";
        case EEXIST: return "Dosya zaten var";
        case ENOTDIR: return "Yol bir dizin değil";
        case EISDIR: return "Yol bir dizin";
        case ENAMETOOLONG: return "Dosya adı çok uzun";
        case ELOOP: return "Yolda çok fazla sembolik bağlantı var";
        case EMFILE:
        case ENFILE: return "Açık dosya sınırına ulaşıldı";
        case ENOMEM: return "Bellek yetersiz";
        case EIO: return "Giriş/çıkış hatası";
        case EPIPE: return "Boru kapandı";
        default: return nullptr;
    }
}

}  // namespace

std::string system_error_text(int error_number) {
    const char* text = turkish_description(error_number);
    if (text == nullptr) {
        char buffer[256];
        // This is the GNU strerror_r, which returns the text and may leave `buffer` untouched, so
        // the returned pointer must be used. It may also point into `buffer`, hence the formatting
        // inside this block.
        text = ::strerror_r(error_number, buffer, sizeof buffer);
        return fmt::format("{} (os error {})", text, error_number);
    }
    return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace common
