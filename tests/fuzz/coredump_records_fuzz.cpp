// What systemd-coredump's coredumpctl prints, as the crash scan reads it: the JSON listing and the
// text of `coredumpctl info`. Both take whatever the tool printed; only sound records come out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_text.hpp"
#include "main/coredump_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    for (const tarnwell::CoredumpEntry& entry : tarnwell::parse_coredump_list(text)) {
        FUZZ_CHECK(entry.pid > 0);
        FUZZ_CHECK(!entry.executable.empty());
        FUZZ_CHECK(!entry.signal || (*entry.signal >= 1 && *entry.signal <= 64));
    }
    for (const tarnwell::CoredumpInfo& block : tarnwell::parse_coredump_info(text)) {
        FUZZ_CHECK(block.pid > 0);
        // Both come from one line each, with the blanks around them removed.
        for (const std::string_view value :
             {std::string_view(block.executable), std::string_view(block.module)}) {
            FUZZ_CHECK(value.find('\n') == std::string_view::npos);
            FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '));
        }
        FUZZ_CHECK(block.module != "n/a");
    }
    return 0;
}
