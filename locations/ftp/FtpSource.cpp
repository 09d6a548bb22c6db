#include "locations/ftp/FtpSource.h"

#include "locations/ftp/FtpClient.h"
#include "platform/CodePages.h"
#include "platform/FileInfo.h"

#include <cerrno>

namespace vexlo::locations {

namespace {

using ftp::FtpClient;

class FtpSource : public LocationSource {
public:
    LocationKind Kind() const override { return LocationKind::Ftp; }

    void List(const Location& at, const ListOptions&, LocationListing& out) override {
        FtpClient& client = FtpClient::Instance();
        const QByteArray folder = at.AtInnerRoot() ? QByteArray("/") : WithSlash(at.Inner());
        // At the server's root ".." leads back to the folder the panel came from.
        out.hasParent = folder.size() > 1 || Location::Parse(client.ReturnFolder).IsFileSystem();
        // A server this client does not serve, or whose connection was lost: "not connected".
        if (!client.Serves(at.PathString()) || client.ConnectionLost()) {
            out.result = -ENOTCONN;
            return;
        }
        std::vector<ftp::FtpEntry> entries;
        stopped_ = false;
        if (!client.List(folder, entries)) {
            // Stopped by the person (the wait box's Cancel, Esc): the panel goes back without a word.
            stopped_ = client.Aborted();
            if (client.ConnectionLost()) {
                out.result = -ENOTCONN;  // FailureNotice says so
                return;
            }
            out.result = -EIO;
            out.error = client.LastError();
            return;
        }
        // A listing cut at its bounds is shown with a word.
        out.warning = client.ListCut();
        for (const ftp::FtpEntry& f : entries) {
            LocationEntry e;
            e.nameBytes = f.name;
            e.folder = f.folder;
            e.size = f.folder || f.size < 0 ? 0 : f.size;   // an unknown size counts 0
            e.writeTime = f.writeTime;
            e.symlink = f.link;
            e.attributes = f.folder ? platform::faDirectory : 0;
            (f.folder ? out.folders : out.files).push_back(std::move(e));
        }
        out.result = 1;
    }

    // Above the server's root: the file-system folder the panel showed before it connected (the
    // caller ends the connection); without one the panel stays.
    Location Parent(const Location& at) override {
        if (!at.AtInnerRoot()) return at.Parent();
        const Location back = Location::Parse(FtpClient::Instance().ReturnFolder);
        return back.IsFileSystem() ? back : at.Parent();
    }

    // A folder of the connected server that cannot be read falls back to its parent folder. A
    // server that is not connected (or whose connection was lost) goes back to the file-system
    // folder the panel showed before it connected, else to the home folder (an invalid result).
    Location Fallback(const Location& failed) override {
        FtpClient& client = FtpClient::Instance();
        if (client.Serves(failed.PathString()) && !client.ConnectionLost() && !failed.AtInnerRoot())
            return failed.Parent();
        const Location back = Location::Parse(client.ReturnFolder);
        if (back.IsFileSystem()) return back;
        return {};
    }

    // A lost connection is told once, by whoever meets it first in front of the user (an
    // operation's error box, this read, the monitor), in its own words.
    bool FailureNotice(const Location& failed, QString& text) override {
        FtpClient& client = FtpClient::Instance();
        if (stopped_) return false;
        if (!client.Serves(failed.PathString()) || !client.ConnectionLost()) return true;
        if (!client.TakeLossNotice()) return false;
        text = ftp::FtpConnectionLostText();
        return true;
    }

    QByteArray MakeLocalCopy(const Location& at, const QByteArray& name, const QByteArray& targetFolder, int) override {
        copyFailure_.clear();
        FtpClient& client = FtpClient::Instance();
        if (!client.Serves(at.PathString())) return {};
        // A name that cannot be sent, or the server's refusal: the client says why.
        if (!client.Sendable(name)) {
            copyFailure_ = client.LastError();
            return {};
        }
        if (!ftp::SafeRemoteName(name)) return {};
        const QByteArray folder = at.AtInnerRoot() ? QByteArray("/") : WithSlash(at.Inner());
        // A name the folder's listing holds more than once: which of them the server would send
        // cannot be told, so neither row gets a copy (the reason is said).
        bool twice = false;
        client.FindEntry(folder, name, &twice);
        if (twice) {
            copyFailure_ = ftp::FtpAmbiguousNameText();
            return {};
        }
        const QByteArray local = WithSlash(targetFolder) + name;
        if (!client.Download(ftp::FtpJoin(folder, name), local)) {
            copyFailure_ = client.LastError();
            return {};
        }
        return local;
    }

    QString LocalCopyFailure() const override { return copyFailure_; }

    uint32_t Capabilities(const Location&) const override {
        return CanWrite | CanDelete | CanRename | CanCopyFrom | CanCopyTo;
    }

private:
    QString copyFailure_;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<LocationSource> MakeFtpSource() { return std::make_unique<FtpSource>(); }

}  // namespace vexlo::locations
