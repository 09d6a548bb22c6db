// Our own reader of FTP folder listings: the machine form (MLSD facts), the Unix "ls -l" form and
// the DOS/Windows form, told apart line by line. Names stay bytes. A name that could steer a path
// (empty, ".", "..", holding "/", "\", NUL, CR or LF) is refused here, before anything makes a
// local path or a server command of it.
#pragma once

#include <QByteArray>
#include <QDateTime>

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
};

// True when `name` may become a local file name or a part of a server path.
bool SafeRemoteName(const QByteArray& name);

// Reads one listing (lines ended by CR LF or LF). `mlsd` says the text answers MLSD; otherwise
// each line is read as Unix or DOS form. "." and ".." (and MLSD's cdir/pdir) are left out silently;
// unsafe names go to `refused`. `now` decides the year of Unix dates given with a time of day.
FtpListingResult ParseFtpListing(const QByteArray& text, bool mlsd, const QDateTime& now = QDateTime::currentDateTimeUtc());

// One line; false when the line is no entry (a "total" line, noise, ".", "..").
bool ParseFtpListLine(const QByteArray& line, bool mlsd, const QDateTime& now, FtpEntry& out);

}  // namespace vexlo::locations::ftp
