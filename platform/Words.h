// Russian words counted by a number: "1 байт", "2 байта", "5 байт", "21 файл", "22 файла", "11 файлов".
#pragma once

#include <cstdint>
#include <string>

namespace vexlo::platform {

enum class CountForm { One, Few, Many };

// The form a number asks of the word it counts: One for 1, 21, 101 (not 11), Few for 2-4, 22-24
// (not 12-14), Many for the rest (0, 5-20, 25...).
CountForm RussianCountForm(uint64_t n);

// `text` (UTF-8) with every "<digits> байт" not followed by a letter in the form its number asks
// for: "4 байт" becomes "4 байта". Only the last two digits decide, so a number with thousands
// separators ("1 502 байт") is read right.
std::string WithCountedBytes(std::string text);

}  // namespace vexlo::platform
