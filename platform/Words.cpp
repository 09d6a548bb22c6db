/*
 * Chooses the Russian plural form from a number's last two digits, and uses that choice to correct
 * byte counts inside finished UTF-8 text.
 */
#include "platform/Words.h"

#include <string_view>

namespace vexlo::platform {

CountForm RussianCountForm(uint64_t n) {
    const uint64_t tens = n % 100, ones = n % 10;
    // Tested before the last digit: 112 leaves 12 here and is Many, though its final 2 alone would
    // give Few.
    if (tens >= 11 && tens <= 14) return CountForm::Many;
    if (ones == 1) return CountForm::One;
    if (ones >= 2 && ones <= 4) return CountForm::Few;
    return CountForm::Many;
}

std::string WithCountedBytes(std::string text) {
    static constexpr std::string_view kWord = " байт";
    static constexpr std::string_view kFew = "а";
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t at = text.find(kWord); at != std::string::npos; at = text.find(kWord, at + 1)) {
        if (at == 0 || !isDigit(text[at - 1])) continue;
        const size_t end = at + kWord.size();
        // Followed by a letter: another word ("байтов", "байта" already, "байты").
        if (end < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[end]);
            // 0xD0 and 0xD1 are the UTF-8 lead bytes of the Russian letters.
            if (next == 0xD0 || next == 0xD1 || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) continue;
        }
        uint64_t lastTwo = static_cast<uint64_t>(text[at - 1] - '0');
        if (at >= 2 && isDigit(text[at - 2])) lastTwo += 10 * static_cast<uint64_t>(text[at - 2] - '0');
        // One and Many are both spelled "байт", so only Few adds a letter; it goes in beyond `at`,
        // which keeps the search position valid.
        if (RussianCountForm(lastTwo) == CountForm::Few) text.insert(end, kFew);
    }
    return text;
}

}  // namespace vexlo::platform
