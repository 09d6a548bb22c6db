// Byte <-> character conversion for the code pages RTF names (\ansicpgN, \fcharsetN).
#pragma once

#include <QByteArray>
#include <QString>

namespace vexlo::ui {

// The Windows code page of an RTF \fcharset value; 0 when unknown.
int RtfCharsetCodePage(int charset);
// Decodes bytes of a Windows code page (1251 and 866 from our own tables, others through Qt).
QString RtfDecode(const QByteArray& bytes, int codePage);
// The CP1251 byte of a character, or -1 when it has none.
int Cp1251Byte(QChar c);

}  // namespace vexlo::ui
