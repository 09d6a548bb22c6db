// Our own reader of FTP folder listings: the machine form (MLSD facts), the Unix "ls -l" form and
// the DOS/Windows form, told apart line by line. Names stay bytes. A name that could steer a path
// (empty, ".", "..", holding "/", "\" or NUL) is refused here, before anything makes a local path
// or a server command of it. A name holding another control character (a line break above all) is
// listed as it is, and SafeRemoteName keeps it out of every command.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace vexlo::locations::ftp {

// The size of an entry whose size text is not a plain number of bytes (negative, hexadecimal,
// lettered, beyond 64 bits): the entry is listed all the same.
constexpr int64_t kUnknownSize = -1;

struct FtpEntry {
    QByteArray name;
    bool folder = false;     // a kind flag, never a size value
    bool link = false;       // a symbolic link on the server: listed, never followed
    int64_t size = 0;        // 64-bit; kUnknownSize when the listing's size text is no size
    int64_t writeTime = 0;   // seconds since the epoch (UTC), 0 = no date
    QByteArray unique;       // the server's identity of the file (MLSD "unique" fact), "" unknown
};

struct FtpListingResult {
    std::vector<FtpEntry> entries;
    std::vector<QByteArray> refused;   // names that were not taken (unsafe)
    std::vector<QByteArray> sizeUnread;   // entries taken whose size could not be read
    // Names past kLongestListedName: how many were left out, and the length of the longest (the
    // names themselves are not kept).
    int64_t tooLong = 0;
    int64_t longest = 0;
};

// The first control character (a byte below 0x20) of a text that is to go into a command to the
// server, by its usual name ("CR", "LF", "NUL", "TAB", else "0x1B"); empty when there is none. CR
// and LF would end the command and start another one.
QString ControlCharacterIn(QByteArrayView text);

// True when `name` may become a local file name or a part of a command to the server: not empty,
// "." or "..", and holding no "/", "\" or control character.
bool SafeRemoteName(const QByteArray& name);

// Reads one listing (lines ended by CR LF or LF). `mlsd` says the text answers MLSD; otherwise
// each line is read as Unix or DOS form. A line that is no entry right behind an entry carries on
// that entry's name: the server sent a name holding a line break (the ASCII transfer of a listing
// also turns a lone CR into one), which is taken whole, never as a shorter name that another
// file may have. "." and ".." (and MLSD's cdir/pdir) are left out silently; names that could
// steer a path go to `refused`; names past the bound of listed names (kLongestListedName) are only
// counted. `now` decides the year of Unix dates given with a time of day.
FtpListingResult ParseFtpListing(const QByteArray& text, bool mlsd, const QDateTime& now = QDateTime::currentDateTimeUtc());

// One line; false when the line is no entry (a "total" line, noise, ".", "..").
bool ParseFtpListLine(const QByteArray& line, bool mlsd, const QDateTime& now, FtpEntry& out);

}  // namespace vexlo::locations::ftp
