// What the connection dialog reads out of an address typed as a browser would show it:
// "[ftp://][user[:password]@]host[:port][/folder]".
#pragma once

#include <QString>

namespace vexlo::locations::ftp {

struct FtpAddress {
    QString user;
    QString password;
    QString host;       // the host alone (an IPv6 address keeps its brackets)
    int port = 0;       // 0: not given
    QString folder;     // "/" or "/a/b/"
    bool hasUser = false;
    bool hasPassword = false;
    bool ok = true;     // false when the port is not a number from 1 to 65535
};

// Splits an address (with or without "ftp://"): the host part starts after the last "@" in front
// of the first "/"; user and password split at the first ":" of what precedes that "@"; user,
// password and folder are percent-decoded; "host:port" gives a port. `ok` is false when the host
// is no host name (ValidFtpHost) or the port no port.
FtpAddress DecodeFtpStr(const QString& text);

// True when `host` can only name a host: letters (of any alphabet), digits, "-", "_" and "." (at
// most 253 characters, as a name in the DNS), or an IPv6 address in brackets. Nothing else may
// stand there: it would change what the server's address says.
bool ValidFtpHost(const QString& host);

// "host" or "host:port" for a location's text ("ftp://" + this).
QString FtpHostText(const QString& host, int port);

// Reads "ftp://host[:port]" back; false when the text is no FTP location.
bool SplitFtpLocation(const QString& location, QString& host, int& port);

// A folder typed in the dialog made absolute with "/" at both ends.
QString NormalizedFtpFolder(QString folder);

}  // namespace vexlo::locations::ftp
