// The thumbnail cache: three files in the cache folder.
//   "VexloImg.db"   one line per tile, CR LF: the picture's full path (its bytes), ";", its size
//   "VexloImg.Addr" one line per tile, same order: the decimal offset of the tile in "VexloImg.img"
//   "VexloImg.img"  the tiles' JPEG streams (128x128, quality 50) one after the other
// Keys are exact path bytes (Linux names are case-sensitive). Lookups go through a hash from key
// and size to the first line in list order. A tile's JPEG is written to the data file before its
// lines are added, and a failed write cuts the data file back. One process holds the cache at a
// time (flock on the data file); another one opens it read-only: it finds tiles but adds none and
// never writes the line files. The line files are written (atomically) when the cache is closed.
// Tiles carry a comment that says they were drawn turned the way their picture was taken; a tile
// without it (from before pictures were turned) is stale: it is drawn again, and its line then
// points at the new tile.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>

namespace vexlo::ui {

class TThumbCache {
public:
    static constexpr int kTileSize = 128;
    static constexpr int kJpegQuality = 50;

    // `folder` ends with "/".
    explicit TThumbCache(QString folder);
    ~TThumbCache();
    TThumbCache(const TThumbCache&) = delete;
    TThumbCache& operator=(const TThumbCache&) = delete;

    QString DbFile() const { return folder_ + QStringLiteral("VexloImg.db"); }
    QString AddrFile() const { return folder_ + QStringLiteral("VexloImg.Addr"); }
    QString ImgFile() const { return folder_ + QStringLiteral("VexloImg.img"); }

    // Opens the data file (creating it) and loads the line files. Already open: nothing is
    // reloaded (this run's lines stay, nothing is doubled). False with a reason when not even a
    // read-only open worked.
    bool Open(QString* error = nullptr);
    bool IsOpen() const { return fd_ >= 0; }
    bool ReadOnly() const { return readOnly_; }

    // Whether a path can be a key: names with CR or LF would break the line files.
    static bool Cacheable(const QByteArray& key);

    // The offset of the tile stored for this key and size, or -1.
    int64_t Find(const QByteArray& key, int64_t size) const;
    // Decodes the tile at an offset; empty when the data there is not a readable tile. `stale`:
    // the tile was drawn before pictures were turned by their orientation.
    QImage ReadTile(int64_t offset, bool* stale = nullptr) const;
    // Appends a tile (an encoded JPEG) for a key and size. False (and nothing stored) when the
    // cache is read-only, the key is not cacheable or the write failed.
    bool Add(const QByteArray& key, int64_t size, const QByteArray& jpeg);
    // Appends a tile in the place of the stale one that Find gives for the key and size: that
    // line points at it from now on. False (and nothing changed) as for Add, or without such a line.
    bool Replace(const QByteArray& key, int64_t size, const QByteArray& jpeg);

    // Encodes a tile as the cache stores it.
    static QByteArray EncodeTile(const QImage& tile);

    // Writes the line files (when this process holds the cache) and closes the data file: 0, or
    // why the line files could not be written (an errno value; the old ones then stay whole).
    int Close();
    // Closes without saving and deletes the three files.
    void Wipe();

    int LineCount() const { return int(db_.size()); }

private:
    struct Entry {
        int line;
        int64_t offset;
    };
    void Index(int line);
    // Writes a tile at the data file's end; its offset, or -1.
    int64_t Append(const QByteArray& key, const QByteArray& jpeg);
    QString folder_;
    int fd_ = -1;
    bool readOnly_ = false;
    QByteArrayList db_;
    QByteArrayList addr_;
    QHash<QByteArray, Entry> index_;  // key ";" size -> the first such line
};

}  // namespace vexlo::ui
