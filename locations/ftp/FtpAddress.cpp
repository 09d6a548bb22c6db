/*
 * Splits typed FTP addresses into user, password, host, port and folder, and formats host and port
 * back into text. It is string work only and looks up no names. DecodeFtpStr and SplitFtpLocation
 * share SplitHostPort, which reports a port that was not typed as 0; the first passes that 0 on,
 * the second turns it into 21.
 */
#include "locations/ftp/FtpAddress.h"

#include <QByteArray>

namespace vexlo::locations::ftp {

namespace {

// Decodes to bytes first and reads those as UTF-8, so "%D0%AF" becomes the one letter "Я".
QString Decoded(const QString& s) { return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8())); }

// "host", "host:21", "[::1]:21"
bool SplitHostPort(const QString& text, QString& host, int& port) {
    port = 0;
    QString rest;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            // A bracket that is never closed goes through as the host; DecodeFtpStr then rejects
            // it by ValidFtpHost, which wants the closing one.
            host = text;
            return true;
        }
        host = text.left(close + 1);
        rest = text.mid(close + 1);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            host = text;
            return true;
        }
        host = text.left(colon);
        rest = text.mid(colon);
    }
    if (rest.isEmpty()) return true;
    if (!rest.startsWith(QLatin1Char(':'))) return false;
    bool ok = false;
    const int p = rest.mid(1).toInt(&ok);
    // A colon with nothing after it fails here too, as empty text is no number.
    if (!ok || p < 1 || p > 65535) return false;
    port = p;
    return true;
}

}  // namespace

FtpAddress DecodeFtpStr(const QString& input) {
    FtpAddress a;
    QString text = input.trimmed();
    if (text.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) text = text.mid(6);
    // The authority ends at the first "/"; inside it the last "@" ends the user part (a "/" or an
    // "@" inside a password is typed percent-encoded, as in any address).
    const qsizetype firstSlash = text.indexOf(QLatin1Char('/'));
    const qsizetype at = text.left(firstSlash < 0 ? text.size() : firstSlash).lastIndexOf(QLatin1Char('@'));
    QString hostAndFolder = text;
    if (at >= 0) {
        const QString userPart = text.left(at);
        hostAndFolder = text.mid(at + 1);
        // The first colon separates, so a password may contain more of them. "u:@host" has an
        // empty password, "u@host" has none.
        const qsizetype colon = userPart.indexOf(QLatin1Char(':'));
        a.hasUser = true;
        if (colon >= 0) {
            a.user = Decoded(userPart.left(colon));
            a.password = Decoded(userPart.mid(colon + 1));
            a.hasPassword = true;
        } else {
            a.user = Decoded(userPart);
        }
    }
    const qsizetype slash = hostAndFolder.indexOf(QLatin1Char('/'));
    const QString hostPort = slash < 0 ? hostAndFolder : hostAndFolder.left(slash);
    a.ok = SplitHostPort(hostPort, a.host, a.port) && ValidFtpHost(a.host);
    a.folder = NormalizedFtpFolder(slash < 0 ? QString() : Decoded(hostAndFolder.mid(slash + 1)));
    return a;
}

bool ValidFtpHost(const QString& host) {
    if (host.isEmpty()) return false;
    if (host.startsWith(QLatin1Char('['))) {
        // The shortest bracketed address is "[::]", four characters.
        if (host.size() < 4 || !host.endsWith(QLatin1Char(']'))) return false;
        for (const QChar c : QStringView(host).mid(1, host.size() - 2)) {
            const char16_t u = c.unicode();
            if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == ':' || u == '.'))
                return false;
        }
        return true;
    }
    constexpr qsizetype kLongestDnsName = 253;
    if (host.size() > kLongestDnsName) return false;
    // Letters of any script pass, which admits internationalised names.
    for (const QChar c : host)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.')) return false;
    return true;
}

QString FtpHostText(const QString& host, int port) {
    if (port <= 0 || port == 21) return host;
    return host + QLatin1Char(':') + QString::number(port);
}

// Expects host and optional port only, with no user part or folder.
bool SplitFtpLocation(const QString& location, QString& host, int& port) {
    QString text = location;
    if (!text.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) return false;
    text = text.mid(6);
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (!SplitHostPort(text, host, port)) return false;
    if (port == 0) port = 21;
    return !host.isEmpty();
}

// Makes the folder start and end with one slash: "pub\docs" becomes "/pub/docs/", and empty text
// becomes "/". The replacement loops because one pass over "///" still leaves "//".
QString NormalizedFtpFolder(QString folder) {
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.startsWith(QLatin1Char('/'))) folder.prepend(QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    while (folder.contains(QLatin1String("//"))) folder.replace(QLatin1String("//"), QLatin1String("/"));
    return folder;
}

}  // namespace vexlo::locations::ftp
