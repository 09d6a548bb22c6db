// A QTextDocument (or part of it) as RTF: the same subset the reader understands. Text that fits
// code page 1251 is written with \'hh escapes, everything else as \uN with a '?' fallback.
#pragma once

#include <QByteArray>

class QTextDocument;

namespace vexlo::ui {

class RtfWriter {
public:
    static QByteArray Write(const QTextDocument* document);
};

}  // namespace vexlo::ui
