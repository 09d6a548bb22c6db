// Texts the file operations show: sizes, dates and speed lines of byte-named files, and the
// questions' fill-ins. Byte paths in, display text out.
#pragma once

#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace vexlo::ui {

// The same for an entry already examined.
QString SizeTextOf(const struct stat& st);
QString DateTextOf(const struct stat& st);
// Decimal size of the file (not following a final symlink); "0" when it does not exist.
QString SizeTextOf(const std::string& path);
// Modification date and time in the locale's short form; "0" when it does not exist.
QString DateTextOf(const std::string& path);
// A number with digit groups and at most three decimals, as the speed lines show it.
QString GroupedNumber(double value);
// "<verb> %s Мбайт, из %s Мбайт, скорость: %s Кб/с".
QString SpeedLine(const QString& verb, uint64_t done, uint64_t total, double elapsedMs);
// The system's message for an error number (errno or one of ours).
QString ErrorMessage(int error);

}  // namespace vexlo::ui
