/*
 * Maps RTF charset numbers to code pages and converts between bytes and characters.
 * RtfCharsetCodePage yields the number that RtfDecode accepts, and its 0 for an unknown charset
 * leads there to Latin-1. Cp1251Byte goes the other way, for one code page only.
 */
#include "viewers/rtf/RtfCodePage.h"

#include "platform/CodePages.h"

#include <QStringDecoder>

#include <cstdint>
#include <vector>

namespace vexlo::ui {

int RtfCharsetCodePage(int charset) {
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
    }
}

QString RtfDecode(const QByteArray& bytes, int codePage) {
    using platform::CodePage;
    if (codePage == 1251 || codePage == 866) {
        const CodePage cp = codePage == 1251 ? CodePage::Cp1251 : CodePage::Cp866;
        QString out;
        out.reserve(bytes.size());
        for (char b : bytes) {
            const char32_t c = platform::CodePageChar(cp, static_cast<unsigned char>(b));
            out.append(QChar(static_cast<char16_t>(c)));
        }
        return out;
    }
    if (codePage != 0) {
        // The generic name serves pages such as 1252; the five pages below replace it with the
        // names their encodings are known by.
        QStringDecoder dec(QByteArray("windows-") + QByteArray::number(codePage));
        if (codePage == 932) dec = QStringDecoder("Shift_JIS");
        if (codePage == 936) dec = QStringDecoder("GBK");
        if (codePage == 949) dec = QStringDecoder("EUC-KR");
        if (codePage == 950) dec = QStringDecoder("Big5");
        if (codePage == 437) dec = QStringDecoder("IBM437");
        // A name without a decoder falls through to Latin-1, so the text is never lost entirely.
        if (dec.isValid()) return dec.decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

int Cp1251Byte(QChar c) {
    // Reverse table over the whole BMP: saving large texts looks up every character.
    static const std::vector<int16_t> reverse = [] {
        // The signed 16-bit type holds both the bytes 0 to 255 and the -1 of characters without
        // one. The table takes 128 KB and is built once, on the first call.
        std::vector<int16_t> t(65536, -1);
        for (int b = 0; b < 256; ++b)
            t[platform::CodePageChar(platform::CodePage::Cp1251, static_cast<unsigned char>(b))] = static_cast<int16_t>(b);
        return t;
    }();
    // A QChar is one 16-bit unit, so the index always lies inside the table: U+0410 gives 0xC0.
    return reverse[c.unicode()];
}

}  // namespace vexlo::ui
