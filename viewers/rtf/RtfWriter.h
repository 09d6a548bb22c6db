// A QTextDocument (or part of it) as RTF: the same subset the reader understands. Text that fits
// code page 1251 is written with \'hh escapes, everything else as \uN with a '?' fallback.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QIODevice;
class QTextDocument;

namespace vexlo::ui {

class RtfWriter {
public:
    static QByteArray Write(const QTextDocument* document);

    // The same a part at a time: Next() writes on for about budgetMs (a paragraph or a table row
    // at least) and says whether the end is reached; Take() writes what is left and gives the
    // whole. The document must not change meanwhile.
    explicit RtfWriter(const QTextDocument* document);
    ~RtfWriter();
    RtfWriter(const RtfWriter&) = delete;
    RtfWriter& operator=(const RtfWriter&) = delete;
    bool Next(qint64 budgetMs);
    QByteArray Take();
    // Or straight into a file, in its pieces (never joined into one copy): false when a write
    // failed. Reads nothing of the document once Next() has said it is at the end.
    bool WriteTo(QIODevice& out);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::ui
