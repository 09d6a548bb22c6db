// The thumbnail view of a panel ("Эскиз"): a grid of 128x128 tiles laid over the panel's list,
// sharing its rows and its cursor, so every key and command of the panel works unchanged. Only one
// panel shows thumbnails at a time: the cache, the tiles and the loader are single.
//
// The loader has a timer of its own (never the tutorial's): each tick takes one row. A row whose
// tile is in the cache is read from it on the interface thread; a row that misses is decoded on a
// worker (pure decoding: no cache, no widgets), and the finished tile comes back to the interface
// thread, which appends it to the cache in arrival order.
#pragma once

#include "viewers/pictures/ThumbCache.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;
class QListView;

namespace vexlo::ui {

class IPictureHost;
class TThumbnailGrid;

class TThumbnailView : public QObject {
    Q_OBJECT
public:
    // The cache lives in `cacheFolder` (ends with "/"); the panels are the host's.
    TThumbnailView(IPictureHost& host, QString cacheFolder, QObject* parent = nullptr);
    ~TThumbnailView() override;

    // Follows the host's panel reads and view switches (once).
    void Attach();

    // EskisMenuClick / Eskis2MenuClick: switches the panel's thumbnail view on.
    void SwitchOn(int panel);
    // Back to the list (the panel's own view items do this through their check marks).
    void SwitchOff();
    // The panel showing thumbnails (1, 2) or 0.
    int Panel() const { return panel_; }

    // The tile of one row, from the cache or made now (and stored); no tile for folders, rows of
    // other locations and files that are no pictures.
    void ThumbnailForItem(int panel, int row);
    // The tile shown for a row (null when none).
    QPixmap Tile(int row) const;
    // -1 when the row has no tile.
    int TileIndex(int row) const;
    // Why the row's picture cannot be shown (its tile says so); empty for a picture's own tile.
    QString TileReason(int row) const { return reasons_.value(row); }

    // Saves the line files and closes the cache (window close).
    void CloseCache();
    // DelCacheMenuClick with a user (true) or for a broken entry (false).
    void WipeCache(bool byUser);

    TThumbCache& Cache() { return cache_; }
    // True while the loader has rows left or decodes in flight.
    bool Busy() const;
    // Runs the event loop until the loader is done (tests, benchmarks).
    void WaitIdle();
    // The longest time one loader step held the interface thread, in milliseconds; reset at
    // every fill (benchmarks).
    double LongestTickGapMs() const { return longestGapMs_; }
    // Picture files opened by this process for tiles (cache hits open none).
    int64_t PicturesDecoded() const { return decoded_; }

    // The grid (tests look at it).
    QListView* Grid() const;

    // The row under the grid's context menu: callers of the picture commands.
    std::function<void(const QString& path, const QPoint& globalPos)> OnContextMenu;

signals:
    void FillDone();

private:
    void PanelRead(int panel);
    void StartFill();
    void Tick();
    void TileReady(uint64_t generation, int row, QByteArray key, int64_t size, QImage tile, QByteArray jpeg, QString error);
    void Store(const QByteArray& key, int64_t size, const QByteArray& jpeg);
    void SetTile(int row, const QImage& tile);
    void ShowReason(int row, const QString& error);
    bool OpenCache(QString* error);
    QString RowPath(int row, QByteArray* key, int64_t* size) const;
    void Detach();

    IPictureHost& host_;
    QString folder_;
    TThumbCache cache_;
    bool attached_ = false;
    int panel_ = 0;
    QPointer<TThumbnailGrid> grid_;
    QTimer timer_;
    QThreadPool* pool_;
    // Set when the view closes: the decodes on the pool give up (DecodeCancelled).
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    uint64_t generation_ = 0;
    int nextRow_ = 0;
    int inFlight_ = 0;
    bool wipedThisFill_ = false;
    std::vector<int> rowTile_;
    QHash<int, QString> reasons_;
    QList<QPixmap> tiles_;
    double longestGapMs_ = 0;
    qint64 lastTickNs_ = 0;
    int64_t decoded_ = 0;
};

}  // namespace vexlo::ui
