#include "app/texts/graphics_error_text.hpp"

namespace tarnwell::app {

std::string graphics_error_message(std::string_view detail) {
    std::string message =
        "Uygulama başlatılamadı: bu bilgisayarda desteklenen bir OpenGL grafik sürücüsü "
        "bulunamadı (OpenGL 2.0 veya üzeri gerekir).\n"
        "\n"
        "Sık görülen nedenler:\n"
        "• Mesa ya da ekran kartı (GPU) sürücüsünün kurulu olmaması\n"
        "• Ekranı olmayan bir SSH oturumundan çalıştırma\n"
        "• DISPLAY ya da WAYLAND_DISPLAY değişkeninin yanlış bir ekranı göstermesi\n"
        "• Grafik hızlandırması olmayan bir sanal makine\n"
        "\n"
        "Çözüm için Mesa sürücülerini (libgl1-mesa-dri) kurun ya da uygulamayı masaüstü "
        "oturumunun içinden çalıştırın.\n"
        "\n"
        "Teknik ayrıntı: ";
    message += detail;
    return message;
}

}  // namespace tarnwell::app
