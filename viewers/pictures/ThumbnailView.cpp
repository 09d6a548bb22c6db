#include "viewers/pictures/ThumbnailView.h"

#include "viewers/pictures/DecodeCancel.h"

#include "locations/Location.h"
#include "viewers/pictures/PictureHost.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "viewers/pictures/ThumbnailTile.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QThreadPool>

#include <sys/stat.h>

namespace vexlo::ui {

namespace {

constexpr int kCell = 140;     // tile plus room around it
constexpr int kCellH = 160;    // tile plus the name line
constexpr int kMaxInFlight = 8;
constexpr qint64 kHitBudgetNs = 8 * 1000 * 1000;

qint64 NowNs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.nsecsElapsed();
}

}  // namespace

// The grid over a panel's list: same model, same selection, never the keyboard focus (the panel's
// list keeps it, so its keys and commands stay as they are).
class TThumbnailGrid : public QListView {
public:
    TThumbnailGrid(TThumbnailView& owner, IPictureHost& host, int panel)
        : QListView(host.PanelList(panel)), owner_(owner), host_(host), panel_(panel), list_(host.PanelList(panel)) {
        QAbstractItemView* list = list_;
        setViewMode(QListView::IconMode);
        setMovement(QListView::Static);
        setResizeMode(QListView::Adjust);
        setWrapping(true);
        setUniformItemSizes(true);
        setGridSize(QSize(kCell, kCellH));
        setIconSize(QSize(TThumbCache::kTileSize, TThumbCache::kTileSize));
        setFocusPolicy(Qt::NoFocus);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setModel(list->model());
        setSelectionModel(list->selectionModel());
        setObjectName(panel == 1 ? QStringLiteral("ThumbnailGrid1") : QStringLiteral("ThumbnailGrid2"));
        setItemDelegate(new Delegate(*this));
        list->installEventFilter(this);
        setGeometry(list->rect());
    }
    ~TThumbnailGrid() override {
        if (list_) list_->removeEventFilter(this);
    }
    QAbstractItemView* List() const { return list_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != list_ || !isVisible()) return false;
        if (event->type() == QEvent::Resize) {
            setGeometry(list_->rect());
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        switch (ke->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // Moves through the grid's rows and columns; the shared cursor moves the list's too.
            if ((ke->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
            keyPressEvent(ke);
            scrollTo(currentIndex());
            return true;
        default: return false;
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (list_) list_->setFocus(Qt::MouseFocusReason);
        QListView::mousePressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // Opens the row the way the list does (its own double-click handling).
        const QModelIndex at = indexAt(e->position().toPoint());
        if (!at.isValid() || !list_) return;
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QMouseEvent forward(QEvent::MouseButtonDblClick, QPointF(1, 1), list_->viewport()->mapToGlobal(QPointF(1, 1)),
                            e->button(), e->buttons(), e->modifiers());
        QApplication::sendEvent(list_->viewport(), &forward);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        const QModelIndex at = indexAt(e->pos());
        if (!at.isValid() || !owner_.OnContextMenu) return;
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const QByteArray file = host_.RowFile(panel_, at.row());
        if (file.isEmpty()) return;
        owner_.OnContextMenu(locations::PathText(file), e->globalPos());
    }

private:
    class Delegate : public QAbstractItemDelegate {
    public:
        explicit Delegate(TThumbnailGrid& grid) : QAbstractItemDelegate(&grid), grid_(grid) {}
        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(kCell, kCellH); }
        void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
            const QRect r = option.rect;
            const bool current = grid_.currentIndex().row() == index.row();
            const int tileX = r.x() + (r.width() - TThumbCache::kTileSize) / 2, tileY = r.y() + 4;
            const QRect tileRect(tileX, tileY, TThumbCache::kTileSize, TThumbCache::kTileSize);
            if (current) {
                const bool active = grid_.host_.PanelIsActive(grid_.panel_);
                p->fillRect(r.adjusted(1, 1, -1, -1), active ? option.palette.highlight() : QBrush(grid_.host_.InactiveCursorColor()));
            }
            const QPixmap tile = grid_.owner_.Tile(index.row());
            if (!tile.isNull()) {
                p->drawPixmap(tileRect.topLeft(), tile);
            } else {
                const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
                if (!icon.isNull()) icon.paint(p, tileRect.adjusted(32, 32, -32, -32));
            }
            const bool marked = grid_.host_.RowMarked(grid_.panel_, index.row());
            QColor text = current && grid_.host_.PanelIsActive(grid_.panel_) ? option.palette.highlightedText().color()
                                                                              : option.palette.text().color();
            if (marked) text = Qt::red;
            const QVariant fore = index.data(Qt::ForegroundRole);
            if (!marked && !current && fore.canConvert<QBrush>()) text = fore.value<QBrush>().color();
            p->setPen(text);
            const QRect textRect(r.x() + 2, tileY + TThumbCache::kTileSize + 2, r.width() - 4, r.bottom() - tileY - TThumbCache::kTileSize - 2);
            const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textRect.width());
            p->drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, name);
        }

    private:
        TThumbnailGrid& grid_;
    };

    TThumbnailView& owner_;
    IPictureHost& host_;
    int panel_;
    QPointer<QAbstractItemView> list_;
};

TThumbnailView::TThumbnailView(IPictureHost& host, QString cacheFolder, QObject* parent)
    : QObject(parent), host_(host), folder_(std::move(cacheFolder)), cache_(folder_), pool_(new QThreadPool(this)) {
    // Decoding shares the machine with everything else: a few workers are enough to keep the
    // grid filling faster than it is looked at.
    pool_->setMaxThreadCount(std::max(1, std::min(4, QThread::idealThreadCount() / 2)));
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, &TThumbnailView::Tick);
}

TThumbnailView::~TThumbnailView() {
    timer_.stop();
    stop_->store(true);
    pool_->waitForDone();
    delete grid_;
    cache_.Close();
}

void TThumbnailView::Attach() {
    if (attached_) return;
    attached_ = true;
    host_.OnPanelRead(this, [this](int panel) { PanelRead(panel); });
    for (int p = 1; p <= 2; ++p) {
        QAction* item = host_.ViewAction(p, IPictureHost::ViewItem::Thumbnails);
        if (!item) continue;
        // The panel's other view items uncheck this one: the grid goes at once.
        connect(item, &QAction::toggled, this, [this, p](bool on) {
            if (!on && panel_ == p) SwitchOff();
        });
    }
}

QListView* TThumbnailView::Grid() const { return grid_; }

bool TThumbnailView::OpenCache(QString* error) { return cache_.Open(error); }

void TThumbnailView::SwitchOn(int panel) {
    Attach();
    const int p = panel == 2 ? 2 : 1;
    using Item = IPictureHost::ViewItem;
    QAction* mine = host_.ViewAction(p, Item::Thumbnails);
    QAction* other = host_.ViewAction(3 - p, Item::Thumbnails);
    QAction* full = host_.ViewAction(p, Item::Full);
    QAction* brief = host_.ViewAction(p, Item::Brief);
    if (other->isChecked()) {
        // One panel at a time: this one stays in the full view.
        full->setChecked(true);
        mine->setChecked(false);
        return;
    }
    full->setChecked(false);
    brief->setChecked(false);
    mine->setChecked(true);
    // The full view's columns are hidden under the grid anyway; the list keeps them.
    QString error;
    const bool opened = OpenCache(&error);
    if (panel_ != p) Detach();
    panel_ = p;
    QAbstractItemView* list = host_.PanelList(p);
    if (!grid_) grid_ = new TThumbnailGrid(*this, host_, p);
    grid_->setGeometry(list->rect());
    grid_->show();
    grid_->raise();
    if (list->model()->rowCount() > 0) host_.RefreshPanel(p, false);
    else StartFill();
    if (!opened) {
        const QPoint at = host_.BalloonPoint(p);
        BalloonMessage(at.x(), at.y(), QStringLiteral("Кэш рисунков недоступен: %1").arg(error), true);
    }
}

void TThumbnailView::Detach() {
    timer_.stop();
    ++generation_;
    delete grid_;
    grid_ = nullptr;
    rowTile_.clear();
    tiles_.clear();
    reasons_.clear();
}

void TThumbnailView::SwitchOff() {
    Detach();
    panel_ = 0;
}

void TThumbnailView::PanelRead(int panel) {
    if (panel != panel_) return;
    QAction* mine = host_.ViewAction(panel, IPictureHost::ViewItem::Thumbnails);
    if (!mine || !mine->isChecked()) {
        SwitchOff();
        return;
    }
    StartFill();
}

void TThumbnailView::StartFill() {
    ++generation_;
    nextRow_ = 0;
    wipedThisFill_ = false;
    longestGapMs_ = 0;
    rowTile_.clear();
    tiles_.clear();
    reasons_.clear();
    if (!panel_) return;
    rowTile_.assign(size_t(host_.PanelList(panel_)->model()->rowCount()), -1);
    if (grid_) grid_->viewport()->update();
    timer_.start();
}

QString TThumbnailView::RowPath(int row, QByteArray* key, int64_t* size) const {
    if (!panel_) return {};
    QAbstractItemView* list = host_.PanelList(panel_);
    if (row < 0 || row >= list->model()->rowCount()) return {};
    const QByteArray bytes = host_.RowFile(panel_, row);
    if (bytes.isEmpty()) return {};
    const QString name = locations::PathText(bytes.mid(bytes.lastIndexOf('/') + 1));
    if (!HasThumbnailExtension(name)) return {};
    struct stat st {};
    // Folders (also through links) and vanished files get no tile.
    if (::stat(bytes.constData(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    if (key) *key = bytes;
    if (size) *size = int64_t(st.st_size);
    return locations::PathText(bytes);
}

void TThumbnailView::Tick() {
    const qint64 start = NowNs();
    if (!panel_) {
        timer_.stop();
        return;
    }
    const int rows = int(rowTile_.size());
    // One row per tick; misses go to the workers while there is room.
    while (nextRow_ < rows) {
        if (inFlight_ >= kMaxInFlight) break;
        const int row = nextRow_++;
        QByteArray key;
        int64_t size = 0;
        const QString path = RowPath(row, &key, &size);
        if (path.isEmpty()) continue;
        const int64_t offset = cache_.Find(key, size);
        if (offset >= 0) {
            bool stale = false;
            const QImage tile = cache_.ReadTile(offset, &stale);
            if (!tile.isNull() && !stale) {
                SetTile(row, tile);
                // Tiles from the cache cost little: a few more fit in one tick's short budget.
                if (NowNs() - start < kHitBudgetNs) continue;
                break;
            }
            // A broken entry: the whole cache is made anew, once per fill at most. A stale one is
            // drawn again below, and takes the new tile's place.
            if (tile.isNull() && !wipedThisFill_ && !cache_.ReadOnly()) {
                wipedThisFill_ = true;
                cache_.Wipe();
                cache_.Open();
                nextRow_ = row;  // this row again, now as a miss
                continue;
            }
        }
        ++inFlight_;
        const uint64_t gen = generation_;
        const QColor background = host_.ListBackground();
        QPointer<TThumbnailView> self(this);
        pool_->start([self, gen, row, key, size, path, background, stop = stop_] {
            QImage tile;
            QByteArray jpeg;
            QString error;
            const TDecodeCancelScope scope(stop.get());
            try {
                tile = MakeTileFromFile(path, background, &error);
                if (!tile.isNull()) jpeg = TThumbCache::EncodeTile(tile);
            } catch (...) {
                tile = QImage();  // a decoder failure is an empty tile; the loader goes on
            }
            QMetaObject::invokeMethod(
                qApp,
                [self, gen, row, key, size, tile, jpeg, error] {
                    if (self) self->TileReady(gen, row, key, size, tile, jpeg, error);
                },
                Qt::QueuedConnection);
        });
        break;
    }
    if (nextRow_ >= rows) timer_.stop();
    longestGapMs_ = std::max(longestGapMs_, double(NowNs() - start) / 1e6);
    if (!Busy()) emit FillDone();
}

void TThumbnailView::TileReady(uint64_t generation, int row, QByteArray key, int64_t size, QImage tile, QByteArray jpeg,
                               QString error) {
    const qint64 start = NowNs();
    --inFlight_;
    ++decoded_;
    if (generation == generation_) {
        // Cache writes happen here, on the interface thread, in the order tiles arrive.
        if (!tile.isNull() && !jpeg.isEmpty()) Store(key, size, jpeg);
        if (!tile.isNull()) SetTile(row, tile);
        else ShowReason(row, error);
    }
    if (nextRow_ < int(rowTile_.size()) && !timer_.isActive() && panel_) timer_.start();
    longestGapMs_ = std::max(longestGapMs_, double(NowNs() - start) / 1e6);
    if (!Busy()) emit FillDone();
}

void TThumbnailView::SetTile(int row, const QImage& tile) {
    if (row < 0 || row >= int(rowTile_.size())) return;
    tiles_.append(QPixmap::fromImage(tile));
    rowTile_[size_t(row)] = int(tiles_.size()) - 1;
    if (grid_ && panel_) {
        const QModelIndex idx = host_.PanelList(panel_)->model()->index(row, 0);
        grid_->update(idx);
    }
}

QPixmap TThumbnailView::Tile(int row) const {
    const int i = TileIndex(row);
    return i >= 0 ? tiles_.at(i) : QPixmap();
}

int TThumbnailView::TileIndex(int row) const {
    return row >= 0 && row < int(rowTile_.size()) ? rowTile_[size_t(row)] : -1;
}

void TThumbnailView::ThumbnailForItem(int panel, int row) {
    if (!panel_ || panel != panel_) return;
    const int rows = host_.PanelList(panel)->model()->rowCount();
    if (rowTile_.size() != size_t(rows)) rowTile_.assign(size_t(rows), -1);
    QByteArray key;
    int64_t size = 0;
    const QString path = RowPath(row, &key, &size);
    if (path.isEmpty()) return;
    const int64_t offset = cache_.Find(key, size);
    bool stale = false;
    QImage tile = offset >= 0 ? cache_.ReadTile(offset, &stale) : QImage();
    if (tile.isNull() || stale) {
        QString error;
        tile = MakeTileFromFile(path, host_.ListBackground(), &error);
        ++decoded_;
        if (tile.isNull()) {
            ShowReason(row, error);
            return;
        }
        if (offset < 0 || stale) Store(key, size, TThumbCache::EncodeTile(tile));
    }
    SetTile(row, tile);
}

void TThumbnailView::Store(const QByteArray& key, int64_t size, const QByteArray& jpeg) {
    // A new tile, or one drawn again in the place of a stale one.
    if (cache_.Find(key, size) < 0) cache_.Add(key, size, jpeg);
    else cache_.Replace(key, size, jpeg);
}

void TThumbnailView::ShowReason(int row, const QString& error) {
    // A picture that cannot be shown says why in its tile; the tile is not kept, the file is tried
    // again at the next fill.
    if (error.isEmpty() || !panel_) return;
    const QPalette palette = host_.PanelList(panel_)->palette();
    SetTile(row, ReasonTile(LangText(error), host_.ListBackground(), palette.color(QPalette::Text)));
    reasons_.insert(row, error);
}

bool TThumbnailView::Busy() const { return timer_.isActive() || inFlight_ > 0; }

void TThumbnailView::WaitIdle() {
    while (Busy()) {
        QEventLoop loop;
        connect(this, &TThumbnailView::FillDone, &loop, &QEventLoop::quit);
        QTimer::singleShot(50, &loop, &QEventLoop::quit);  // re-checks; never a condition in itself
        loop.exec();
    }
}

void TThumbnailView::CloseCache() {
    timer_.stop();
    // The decodes still running are told to stop: the window closes at once, whatever they read.
    // Tiles decoded to the end before that still reach the cache.
    stop_->store(true);
    // A decoder that cannot be asked is not waited for long: its tile, if it comes, is dropped.
    const bool ended = pool_->waitForDone(300);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    QCoreApplication::sendPostedEvents();  // tiles already decoded still reach the cache
    if (!ended) ++generation_;
    cache_.Close();
}

void TThumbnailView::WipeCache(bool byUser) {
    if (byUser) {
        // The user's wipe puts the panel showing thumbnails back into the full view.
        const int p = panel_;
        if (p) {
            host_.ViewAction(p, IPictureHost::ViewItem::Thumbnails)->setChecked(false);
            host_.ViewAction(p, IPictureHost::ViewItem::Full)->setChecked(true);
            SwitchOff();
            host_.RefreshPanel(p, false);
        }
        timer_.stop();
        pool_->waitForDone();
        QCoreApplication::sendPostedEvents();
        cache_.Wipe();
        return;
    }
    const int p = panel_;
    cache_.Wipe();
    if (p) SwitchOn(p);
}

}  // namespace vexlo::ui
