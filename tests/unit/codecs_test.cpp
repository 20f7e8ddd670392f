#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    EXPECT_EQ(common::hex_encode(bytes(std::string_view("\x00\x9f\xff\x10", 4))), "009fff10");
    EXPECT_EQ(common::hex_decode("009FfF10"), bytes(std::string("\x00\x9f\xff\x10", 4)));
    EXPECT_EQ(common::hex_decode(""), std::vector<std::uint8_t>{});
}

TEST(Hex, RejectsEverythingButPairsOfDigits) {
    for (const char* text : {"0", "abc", "0g", " 00", "00 ", "0x00", "+1", "zz", "00\n"}) {
        EXPECT_FALSE(common::hex_decode(text)) << text;
    }
}

TEST(Base64, MatchesTheRfcTestVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(common::base64_encode(bytes(plain)), encoded);
        EXPECT_EQ(common::base64_decode(encoded), bytes(plain)) << encoded;
    }
}

TEST(Base64, RejectsNonCanonicalAndForeignText) {
    const char* rejected[] = {
        "Zg",        // padding is required
        "Zg=",       // incomplete padding
        "Zh==",      // stray bits under the padding
        "Zm9=",      // stray bits under one padding character
        "Z===",      // three padding characters
        "Zg==Zg==",  // padding in the middle
        "Zm=v",      // padding before a symbol
        "Zm9v\n",    // line breaks
        " Zm9v",     // blanks
        "Zm-_",      // URL alphabet
        "=Zm9",
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(common::base64_decode(text)) << text;
    }
}

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"düz metin İçŞğ", true},
        {"\xF0\x9F\x94\x91", true},          // U+1F511
        {"\xC0\xAF", false},                  // overlong "/"
        {"\xE0\x80\xAF", false},              // overlong, three bytes
        {"\xED\xA0\x80", false},              // surrogate
        {"\xF4\x90\x80\x80", false},          // past U+10FFFF
        {"\xC3", false},                      // cut short
        {"a\xFF", false},
        {"\x80", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(common::is_valid_utf8(text), valid) << testing::PrintToString(text);
    }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
    // One replacement for a truncated sequence, one for each lone invalid byte.
    EXPECT_EQ(common::utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(common::utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(common::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(common::utf8_lossy("Çağ"), "Çağ");
}

}  // namespace
