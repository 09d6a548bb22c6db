// Single-byte code pages of old DOS and Windows installations: CP866 (DOS Cyrillic, used for
// archive entry names from DOS hosts) and CP1251 (Windows Cyrillic, used by old settings files and
// texts). Shared by the archive engine and the interface; plain C++.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexlo::platform {

enum class CodePage { Cp866, Cp1251 };

// The Unicode character of one byte. Bytes below 0x80 are ASCII; a byte the code page leaves
// undefined maps to the C1 control of the same value, so every byte string survives a round trip.
char32_t CodePageChar(CodePage cp, unsigned char byte);

// Decodes bytes of the code page to UTF-8. Never fails.
std::string CodePageToUtf8(std::string_view bytes, CodePage cp);

// Encodes UTF-8 text in the code page. Characters without a form there (and invalid UTF-8 bytes)
// become '?'; the result says whether everything had a form.
bool Utf8ToCodePage(std::string_view utf8, CodePage cp, std::string& out);

// True when every character of the UTF-8 text has a form in the code page.
bool FitsCodePage(std::string_view utf8, CodePage cp);

// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// Decodes one UTF-8 character at s[i], advancing i; returns U+FFFD (and advances one byte) on an
// invalid sequence.
char32_t DecodeUtf8(std::string_view s, size_t& i);

// Text to show for bytes from the disk or an old text file: the bytes themselves when they are
// valid UTF-8, else their CP1251 reading. Callers keep the original bytes for every operation.
std::string DisplayText(std::string_view bytes);

// A character that shows nothing of itself yet changes how the text around it is shown or read:
// the bidirectional controls (U+202A-202E, U+2066-2069, U+200E/200F, U+061C), the other format
// characters (U+200B-200D, U+2060-2064, U+FEFF, U+00AD, the tag characters...), the line and
// paragraph separators and the controls (C0, DEL, C1). A name holding one is shown with a mark in
// its place (see HiddenCharacterMark).
bool IsHiddenCharacter(char32_t c);
// The visible mark shown for such a character: a C0 control as its picture (U+2400 + the code,
// "\n" as U+240A), DEL as U+2421, any other as "[U+202E]" (UTF-8).
std::string HiddenCharacterMark(char32_t c);
// `text` (UTF-16) with every hidden character in it replaced by its mark; the controls below U+0020
// stay as they are when `keepControls` (a message's own line breaks and tabs). False, with `out`
// untouched, when there is nothing to mark.
bool MarkHiddenCharacters(std::u16string_view text, bool keepControls, std::u16string& out);

// One line of a text file of the program's own (settings, lists), without its line end.
struct TextFileLine {
    std::string text;         // UTF-8, or the line's own bytes when `undecoded`
    bool undecoded = false;   // not UTF-8 in a file that is no old CP1251 file: kept as it is
    int number = 0;           // 1-based
};

// True when the text holds a control byte other than a tab or a DOS end-of-file mark (0x1A).
bool HasControlByte(std::string_view text);

// The lines of a text file of the program's own: CR LF, LF and CR end lines; a leading UTF-8 byte
// order mark is dropped. A line that is valid UTF-8 is taken as it is, whatever the other lines
// hold. A file in which no line is UTF-8 beyond ASCII (not even UTF-8 cut short at the line's
// end) is an old file written in CP1251, and its lines are decoded from CP1251. In any other file
// a line that is not UTF-8 (the file was cut inside a character, a line added in another code
// page) is marked undecoded and keeps its bytes: decoded as a code page it would be garbled, and
// written back so. A line holding a control byte (HasControlByte) is undecoded in every file.
std::vector<TextFileLine> ReadTextFileLines(std::string_view bytes);

// Appends the UTF-8 form of a character.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace vexlo::platform
