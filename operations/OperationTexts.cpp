/*
 * Turns stat data, byte counts and error numbers into display text. The path overloads lstat the
 * entry and pass the result on; the speed line formats its numbers through GroupedNumber.
 */
#include "operations/OperationTexts.h"

#include "operations/FileSystemIO.h"
#include "kit/Language.h"

#include <QDateTime>
#include <QLocale>

#include <sys/stat.h>

#include <cmath>

namespace vexlo::ui {

QString SizeTextOf(const struct stat& st) {
    // A folder's st_size measures its directory record, not its contents, hence 0.
    return QString::number(static_cast<qulonglong>(S_ISDIR(st.st_mode) ? 0 : st.st_size));
}

QString DateTextOf(const struct stat& st) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    const QLocale locale = InterfaceLocale();
    QString text = locale.toString(when.date(), QLocale::ShortFormat);
    // A time of exactly midnight, local time, leaves the date alone.
    if (when.time() != QTime(0, 0)) text += ' ' + locale.toString(when.time(), QLocale::LongFormat);
    return text;
}

QString SizeTextOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return QStringLiteral("0");
    return SizeTextOf(st);
}

QString DateTextOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return QStringLiteral("0");
    return DateTextOf(st);
}

QString GroupedNumber(double value) {
    const QLocale locale;
    QString text = locale.toString(value, 'f', 3);
    const QString point = locale.decimalPoint();
    // Zeros go only down to the decimal point, so 200.000 becomes 200, not 2, and 200.500 becomes
    // 200.5.
    if (text.contains(point)) {
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

QString SpeedLine(const QString& verb, uint64_t done, uint64_t total, double elapsedMs) {
    // 1048576 bytes in 2000 ms give 512; zero elapsed time gives 0 instead of a division by zero.
    const double speed = elapsedMs > 0 ? std::round(done / (elapsedMs * 1024.0) * 1000.0) : 0;
    return QStringLiteral("%1 %2 Мбайт, из %3 Мбайт, скорость: %4 Кб/с")
        .arg(verb, GroupedNumber(done / 1048576.0), GroupedNumber(total / 1048576.0), GroupedNumber(speed));
}

QString ErrorMessage(int error) { return QString::fromStdString(ErrorText(error)); }

}  // namespace vexlo::ui
