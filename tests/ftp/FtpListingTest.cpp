// The listing reader (Unix, DOS/Windows and machine forms), the name check and the address
// splitting of the connection dialog: tables of cases.
#include "locations/ftp/FtpAddress.h"
#include "locations/ftp/FtpListing.h"

#include <gtest/gtest.h>

namespace ftp_listing_test {
namespace {

namespace {

using namespace vexlo::locations::ftp;

const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);

int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

struct LineCase {
    const char* line;
    bool mlsd;
    bool entry;
    const char* name;
    bool folder;
    bool link;
    int64_t size;
    int64_t time;
};

TEST(FtpListing, LinesOfEveryForm) {
    const LineCase cases[] = {
        // Unix, with and without group, time of day and year, blanks and Cyrillic in names.
        {"-rw-r--r--   1 owner    group        1234 Jan 05 10:30 readme.txt", false, true, "readme.txt", false, false, 1234,
         Utc(2026, 1, 5, 10, 30)},
        {"-rw-r--r--    1 1000     1000     6442450944 Mar 01  2021 big.iso", false, true, "big.iso", false, false,
         6442450944LL, Utc(2021, 3, 1)},
        {"drwxr-xr-x    2 0        0            4096 Dec 14 13:07 pub", false, true, "pub", true, false, 0,
         Utc(2025, 12, 14, 13, 7)},
        {"-rw-r--r-- 1 ftp 77 Feb  3  2020 no group.txt", false, true, "no group.txt", false, false, 77, Utc(2020, 2, 3)},
        {"-rw-r--r--   1 u g 5 Jun 01 09:00  two  blanks ", false, true, " two  blanks ", false, false, 5,
         Utc(2026, 6, 1, 9, 0)},
        {"-rw-r--r--   1 u g 9 Jun 01 09:00 Файл с пробелом.txt", false, true, "Файл с пробелом.txt", false, false, 9,
         Utc(2026, 6, 1, 9, 0)},
        {"lrwxrwxrwx   1 u g 7 Jun 01 09:00 latest -> pub/v2", false, true, "latest", false, true, 7,
         Utc(2026, 6, 1, 9, 0)},
        {"drwxr-xr-x   2 u g 0 Jun 01 09:00 .", false, false, "", false, false, 0, 0},
        {"drwxr-xr-x   2 u g 0 Jun 01 09:00 ..", false, false, "", false, false, 0, 0},
        {"total 12", false, false, "", false, false, 0, 0},
        {"crw-rw-rw-   1 u g 1, 3 Jun 01 09:00 null", false, false, "", false, false, 0, 0},
        // DOS/Windows.
        {"12-31-24  01:05PM       <DIR>          Program Files", false, true, "Program Files", true, false, 0,
         Utc(2024, 12, 31, 13, 5)},
        {"01-02-2023  12:10AM           5000000000 disk.img", false, true, "disk.img", false, false, 5000000000LL,
         Utc(2023, 1, 2, 0, 10)},
        {"06-15-98  09:00  123 old.txt", false, true, "old.txt", false, false, 123, Utc(1998, 6, 15, 9, 0)},
        // Machine form.
        {"type=file;size=42;modify=20240229235958;perm=r; leap.bin", true, true, "leap.bin", false, false, 42,
         Utc(2024, 2, 29, 23, 59, 58)},
        {"type=dir;modify=20200101000000; sub dir", true, true, "sub dir", true, false, 0, Utc(2020, 1, 1)},
        {"type=cdir; /pub", true, false, "", false, false, 0, 0},
        {"type=pdir; ..", true, false, "", false, false, 0, 0},
        {"type=OS.unix=slink:/etc;size=4; etc", true, true, "etc", false, true, 4, 0},
        {"type=file;size=8589934592; huge", true, true, "huge", false, false, 8589934592LL, 0},
        // A server may leave the size fact out: the size is unknown, never 0 (an empty file).
        {"type=file;modify=20240101000000;perm=r; report.txt", true, true, "report.txt", false, false, kUnknownSize,
         Utc(2024, 1, 1)},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        FtpEntry e;
        const bool entry = ParseFtpListLine(QByteArray(c.line), c.mlsd, kNow, e);
        ASSERT_EQ(entry, c.entry);
        if (!entry) continue;
        EXPECT_EQ(e.name, QByteArray(c.name));
        EXPECT_EQ(e.folder, c.folder);
        EXPECT_EQ(e.link, c.link);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.writeTime, c.time);
    }
}

TEST(FtpListing, HostileNamesAreRefusedNotTaken) {
    QByteArray text = "-rw-r--r-- 1 u g 4 Jan 01 2024 ../x\r\n"
                      "-rw-r--r-- 1 u g 4 Jan 01 2024 a/b\r\n"
                      "-rw-r--r-- 1 u g 4 Jan 01 2024 back\\slash\r\n"
                      "-rw-r--r-- 1 u g 4 Jan 01 2024 ok.txt\r\n";
    text += QByteArray("-rw-r--r-- 1 u g 4 Jan 01 2024 nul", 34) + QByteArray(1, '\0') + "name\r\n";
    text += "type=file;size=1; ../../etc/passwd\n";  // a machine line in a Unix listing is noise
    const FtpListingResult r = ParseFtpListing(text, false, kNow);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, QByteArray("ok.txt"));
    EXPECT_EQ(r.refused.size(), 4u);

    const FtpListingResult m = ParseFtpListing("type=file;size=1; ../../etc/passwd\r\ntype=dir; a\\b\r\ntype=file; \r\n", true, kNow);
    EXPECT_TRUE(m.entries.empty());
    EXPECT_EQ(m.refused.size(), 3u);
}

// A size text that is no plain number of bytes (negative, too large, hexadecimal, lettered) does
// not make the entry vanish: it is listed with its size unknown, and named in `sizeUnread` so that
// the client's log says so.
TEST(FtpListing, UnreadableSizesKeepTheEntry) {
    const char* sizes[] = {"-5", "99999999999999999999", "0x1F", "12a", "abc"};
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray sz(size);
        const struct {
            QByteArray line;
            bool mlsd;
        } forms[] = {
            {"-rw-r--r--   1 owner    group   " + sz + " Jan 05 10:30 odd size.txt", false},
            {"-rw-r--r-- 1 ftp " + sz + " Feb  3  2020 odd size.txt", false},
            {"01-02-2023  12:10AM   " + sz + " odd size.txt", false},
            {"type=file;size=" + sz + ";modify=20240229235958; odd size.txt", true},
        };
        for (const auto& f : forms) {
            SCOPED_TRACE(f.line.toStdString());
            const FtpListingResult r = ParseFtpListing(f.line + "\r\n" + (f.mlsd ? "type=file;size=3; ok.txt\r\n"
                                                                               : "-rw-r--r-- 1 u g 3 Jan 01 2024 ok.txt\r\n"),
                                                       f.mlsd, kNow);
            ASSERT_EQ(r.entries.size(), 2u);
            EXPECT_EQ(r.entries[0].name, QByteArray("odd size.txt"));
            EXPECT_EQ(r.entries[0].size, kUnknownSize);
            EXPECT_NE(r.entries[0].writeTime, 0);
            EXPECT_EQ(r.entries[1].size, 3);
            ASSERT_EQ(r.sizeUnread.size(), 1u);
            EXPECT_EQ(r.sizeUnread[0], QByteArray("odd size.txt"));
            EXPECT_TRUE(r.refused.empty());
        }
    }
}

TEST(FtpListing, SafeRemoteNames) {
    const std::pair<QByteArray, bool> cases[] = {
        {"a.txt", true}, {" lead", true}, {"Файл", true}, {"", false}, {".", false}, {"..", false}, {"a/b", false},
        {"a\\b", false}, {QByteArray("a\0b", 3), false}, {"a\r\nDELE x", false}, {"...", true}, {"tab\tname", false},
        {"esc\x1b", false}, {"del\x7f", true},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(SafeRemoteName(name), ok) << name.toStdString();
    const std::pair<QByteArray, const char*> controls[] = {
        {"plain", ""}, {"a\r\nb", "CR"}, {"a\nb", "LF"}, {QByteArray("a\0b", 3), "NUL"}, {"a\tb", "TAB"}, {"a\x1b", "0x1B"},
        {"a\x01", "0x01"}, {"\xd0\x9f", ""},
    };
    for (const auto& [text, name] : controls) EXPECT_EQ(ControlCharacterIn(text), QString::fromLatin1(name)) << text.toStdString();
}

// A name that holds a line break comes as two lines (the ASCII transfer of a listing turns a lone
// CR into a line break too): the line that is no entry carries on the name above it, which is
// taken whole, never cut down to another file's name. A blank line at the very end is the
// listing's own.
TEST(FtpListing, NamesHoldingLineBreaksAreTakenWhole) {
    struct Case {
        const char* what;
        QByteArray text;
        bool mlsd;
        std::vector<std::pair<QByteArray, int64_t>> entries;
    };
    const Case cases[] = {
        {"Unix", "-rw-r--r-- 1 u g 13 Jan 01 2024 nl\nreal.txt\n-rw-r--r-- 1 u g 14 Jan 01 2024 nl\n", false,
         {{"nl\nreal.txt", 13}, {"nl", 14}}},
        {"machine form", "type=file;size=13; nl\nreal.txt\ntype=file;size=14; nl\n", true, {{"nl\nreal.txt", 13}, {"nl", 14}}},
        {"machine form, a blank after the break", "type=file;size=13; nl\nreal file.txt\ntype=file;size=14; nl\n", true,
         {{"nl\nreal file.txt", 13}, {"nl", 14}}},
        {"DOS", "01-02-2023  12:10AM   13 nl\r\nreal.txt\r\n01-02-2023  12:10AM   14 nl\r\n", false,
         {{"nl\nreal.txt", 13}, {"nl", 14}}},
        {"several breaks and an empty line inside", "-rw-r--r-- 1 u g 5 Jan 01 2024 a\n\nb\nc\n-rw-r--r-- 1 u g 6 Jan 01 2024 d\n", false,
         {{"a\n\nb\nc", 5}, {"d", 6}}},
        {"a name ending in a line break", "-rw-r--r-- 1 u g 5 Jan 01 2024 x\n\n-rw-r--r-- 1 u g 6 Jan 01 2024 y\n", false,
         {{"x\n", 5}, {"y", 6}}},
        {"a blank line at the end", "-rw-r--r-- 1 u g 5 Jan 01 2024 x\n\n", false, {{"x", 5}}},
        {"a CR inside a line", "-rw-r--r-- 1 u g 5 Jan 01 2024 cr\rx\r\n", false, {{"cr\rx", 5}}},
        {"a link whose name breaks", "lrwxrwxrwx 1 u g 7 Jan 01 2024 a\nb -> t\n", false, {{"a\nb", 7}}},
        {"a link whose target breaks", "lrwxrwxrwx 1 u g 7 Jan 01 2024 x -> ta\nrget\n", false, {{"x", 7}}},
        {"a device and the rest of its name", "crw-rw-rw- 1 u g 1, 3 Jun 01 09:00 nu\nll\n-rw-r--r-- 1 u g 2 Jan 01 2024 ok\n", false,
         {{"ok", 2}}},
        {"\".\" with more after a break", "drwxr-xr-x 2 u g 0 Jan 01 2024 .\nfoo\n", false, {{".\nfoo", 0}}},
        {"noise before the first entry", "total 12\n-rw-r--r-- 1 u g 2 Jan 01 2024 ok\n", false, {{"ok", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FtpListingResult r = ParseFtpListing(c.text, c.mlsd, kNow);
        std::vector<std::pair<QByteArray, int64_t>> got;
        for (const FtpEntry& e : r.entries) got.emplace_back(e.name, e.size);
        EXPECT_EQ(got, c.entries);
        EXPECT_TRUE(r.refused.empty());
    }
}

struct AddressCase {
    const char* text;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* folder;
    bool hasUser;
    bool hasPassword;
};

TEST(FtpAddress, DecodeFtpStrSplitsAndDecodes) {
    const AddressCase cases[] = {
        {"ftp://user:pass@127.0.0.1:2121/pub", "user", "pass", "127.0.0.1", 2121, "/pub/", true, true},
        {"FTP://ivan:p%40ss:w0rd@example.org/pub/docs", "ivan", "p@ss:w0rd", "example.org", 0, "/pub/docs/", true, true},
        {"a@b:x@@host/f", "a@b", "x@", "host", 0, "/f/", true, true},
        {"host.example", "", "", "host.example", 0, "/", false, false},
        {"host/dir@odd/x", "", "", "host", 0, "/dir@odd/x/", false, false},
        {"anna@server", "anna", "", "server", 0, "/", true, false},
        {"u:p@[::1]:21/", "u", "p", "[::1]", 21, "/", true, true},
        {"u:p@h/%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0", "u", "p", "h", 0, "/папка/", true, true},
        {"user:pa%2Fss@h", "user", "pa/ss", "h", 0, "/", true, true},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        const FtpAddress a = DecodeFtpStr(QString::fromUtf8(c.text));
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.user, QString::fromUtf8(c.user));
        EXPECT_EQ(a.password, QString::fromUtf8(c.password));
        EXPECT_EQ(a.host, QString::fromUtf8(c.host));
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.folder, QString::fromUtf8(c.folder));
        EXPECT_EQ(a.hasUser, c.hasUser);
        EXPECT_EQ(a.hasPassword, c.hasPassword);
    }
    EXPECT_FALSE(DecodeFtpStr(QStringLiteral("h:99999")).ok);
    EXPECT_FALSE(DecodeFtpStr(QStringLiteral("h:abc")).ok);
    // Only a host name or an address stands where the host does: anything else would change what
    // the server's address says.
    for (const QString& bad : {QString(), QStringLiteral("ho st"), QStringLiteral("h#x"), QStringLiteral("h?x"),
                               QStringLiteral("h%0Ax"), QStringLiteral("h\\x"), QStringLiteral("[::1"), QStringLiteral("[::g]"),
                               QStringLiteral("a\nb"), QString(254, QLatin1Char('a'))}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(ValidFtpHost(bad));
        EXPECT_FALSE(DecodeFtpStr(QStringLiteral("u:p@") + bad + QStringLiteral("/pub")).ok);
    }
    for (const QString& good : {QStringLiteral("ftp.example.org"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]"),
                                QStringLiteral("сервер.рф"), QStringLiteral("my_host-1"), QString(253, QLatin1Char('a'))})
        EXPECT_TRUE(ValidFtpHost(good)) << good.toStdString();
}

TEST(FtpAddress, FoldersAndLocations) {
    EXPECT_EQ(NormalizedFtpFolder(QStringLiteral("pub")), QStringLiteral("/pub/"));
    EXPECT_EQ(NormalizedFtpFolder(QStringLiteral("\\pub\\docs")), QStringLiteral("/pub/docs/"));
    EXPECT_EQ(NormalizedFtpFolder(QString()), QStringLiteral("/"));
    QString host;
    int port = 0;
    ASSERT_TRUE(SplitFtpLocation(QStringLiteral("ftp://127.0.0.1:2121"), host, port));
    EXPECT_EQ(host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(port, 2121);
    ASSERT_TRUE(SplitFtpLocation(QStringLiteral("ftp://example.org"), host, port));
    EXPECT_EQ(port, 21);
    EXPECT_EQ(FtpHostText(QStringLiteral("h"), 21), QStringLiteral("h"));
    EXPECT_EQ(FtpHostText(QStringLiteral("h"), 2121), QStringLiteral("h:2121"));
}

}  // namespace

}  // namespace
}  // namespace ftp_listing_test
