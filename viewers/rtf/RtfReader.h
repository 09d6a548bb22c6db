// RTF into a QTextDocument: the subset that word processors write for ordinary documents (fonts,
// sizes, colours, bold/italic/underline/strike, super/subscript, paragraphs with alignment and
// indents, tab stops, tables, PNG/JPEG pictures, \uN and \'hh escapes in the fonts' code pages).
// Anything else (style sheets, document info, headers, fields' instructions) is skipped.
#pragma once

#include <QByteArray>

#include <memory>

class QTextCursor;
class QTextDocument;

namespace vexlo::ui {

class RtfReader {
public:
    // True when the data begins like an RTF document ("{\rtf").
    static bool LooksLikeRtf(const QByteArray& data);
    // Replaces the document's content with the RTF. False (document untouched) when not RTF.
    // A large table is read as tables of a few hundred cells each (whole rows), one right under
    // the other, which Qt lays out in linear time (one table of 2,000 rows takes it 17 s); the
    // writer joins them up again. `forShow`: the document is only shown, never written back: a
    // row wider than a piece is cut too, and what is read for show is bounded, whatever the
    // file's shape: a document larger than a view is worth is read up to the bound, and `cutAt`
    // gets the byte offset where the reading stopped (-1 when it read all).
    static bool Read(const QByteArray& rtf, QTextDocument* document, bool forShow = false, qsizetype* cutAt = nullptr);
    // Inserts the RTF at the cursor (the selection is replaced). False when not RTF.
    static bool Insert(const QByteArray& rtf, QTextCursor& cursor, bool forShow = false, qsizetype* cutAt = nullptr);
};

// A document read a part at a time, to be edited: the editor puts a large document in while its
// window goes on answering (Qt lays out each part as it goes in). Nothing else may change the
// document until the reading ends.
class RtfPartsReader {
public:
    RtfPartsReader();
    ~RtfPartsReader();
    // Empties the document for the RTF. False (document untouched) when not RTF.
    bool Begin(const QByteArray& rtf, QTextDocument* document);
    // Reads on for about `ms` milliseconds (to the end when negative); true when all is in.
    bool Next(int ms);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace vexlo::ui
