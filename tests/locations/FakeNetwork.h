// A scripted network for the tests: levels by remote name ("" the whole network), readable share
// folders, refused logons and share folder contents. No real network is touched.
#pragma once

#include <QString>
#include <QStringList>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "locations/Net.h"

namespace vexlo::test {

using namespace vexlo::locations;

struct FakeNetwork : NetEnumerator {
    std::map<QString, std::vector<NetResourceRecord>> levels;  // "" = whole network
    std::map<QString, int> refuse;                              // remote name -> error code
    QStringList readable;                                       // folders that list entries
    std::vector<std::pair<QString, bool>> connections;          // (remote, remembered)
    struct Handle { std::vector<NetResourceRecord> items; size_t pos = 0; };

    bool CanReadFolder(const QString& location) override { return readable.contains(location, Qt::CaseInsensitive); }
    int OpenEnum(const NetResourceRecord* r, void** handle) override {
        const QString key = r ? r->RemoteName : QString();
        if (auto it = refuse.find(key); it != refuse.end()) return it->second;
        auto it = levels.find(key);
        if (it == levels.end()) return neterr::NotFound;
        *handle = new Handle{it->second, 0};
        return neterr::Ok;
    }
    int EnumResource(void* handle, int maxEntries, std::vector<NetResourceRecord>& out) override {
        auto* h = static_cast<Handle*>(handle);
        if (h->pos >= h->items.size()) return neterr::NoMoreItems;
        for (int n = 0; n < maxEntries && h->pos < h->items.size(); ++n) out.push_back(h->items[h->pos++]);
        return neterr::Ok;
    }
    void CloseEnum(void* handle) override { delete static_cast<Handle*>(handle); }
    std::map<QString, std::vector<NetFolderEntry>> folders;
    int ListFolder(const QString& location, std::vector<NetFolderEntry>& out) override {
        auto it = folders.find(location);
        if (it == folders.end()) return ENOENT;
        out = it->second;
        return 0;
    }
    int AddConnection(const NetResourceRecord& r, const QString&, const QString&, bool remember) override {
        connections.emplace_back(r.RemoteName, remember);
        return neterr::Ok;
    }
};

inline NetResourceRecord Res(const QString& name, uint32_t display) {
    NetResourceRecord r;
    r.RemoteName = name;
    r.DisplayType = display;
    return r;
}

// WORKGROUP with the server alpha sharing "public" (a folder "docs" and a 42-byte "readme.txt").
inline std::unique_ptr<NetEnumerator> AlphaPublicNetwork() {
    auto n = std::make_unique<FakeNetwork>();
    n->levels[""] = {Res("WORKGROUP", netdisplay::Domain)};
    n->levels["WORKGROUP"] = {Res("//alpha", netdisplay::Server)};
    n->levels["//alpha"] = {Res("public", netdisplay::Share)};
    n->readable = {"//alpha/public", "//alpha/public/docs"};
    n->folders["//alpha/public/"] = {{"docs", true, 0, 0}, {"readme.txt", false, 42, 1700000000}};
    n->folders["//alpha/public/docs/"] = {};
    return n;
}

}  // namespace vexlo::test
