#include "viewers/media/MediaQuickView.h"

#include "viewers/media/MediaView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace vexlo::media {

bool IsMediaFile(const QString& path) { return MediaFileKind(path) != TMediaFileKind::None; }

QWidget* CreateMediaView(const QString& path, QWidget* parent) {
    if (!IsMediaFile(path)) return nullptr;
    return new TMediaView(path, parent);
}

void SetWaitForEnd(QWidget* mediaView, bool wait) {
    if (auto* v = qobject_cast<TMediaView*>(mediaView)) v->SetWaitForEnd(wait);
}

void OnMediaFinished(QWidget* mediaView, QObject* context, std::function<void()> done) {
    if (auto* v = qobject_cast<TMediaView*>(mediaView)) QObject::connect(v, &TMediaView::SongFinished, context, std::move(done));
}

void OnMediaNext(QWidget* mediaView, QObject* context, std::function<void()> next) {
    if (auto* v = qobject_cast<TMediaView*>(mediaView)) QObject::connect(v, &TMediaView::NextRequested, context, std::move(next));
}

void OnMediaFailed(QWidget* mediaView, QObject* context, std::function<void()> failed) {
    auto* v = qobject_cast<TMediaView*>(mediaView);
    if (!v || !failed) return;
    if (v->Failed()) failed();
    else QObject::connect(v, &TMediaView::CannotPlay, context, std::move(failed));
}

namespace {

// The player window: the media view of one file; "Next" goes on with the next media file of the
// same folder (in name order); Esc closes it.
class TMediaPlayerWindow : public QWidget {
public:
    // A window of its own, owned by the window it was opened from: it closes with the main window
    // and never keeps the program running alone.
    explicit TMediaPlayerWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
        setObjectName(QStringLiteral("MediaPlayerWindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(esc, &QShortcut::activated, this, &QWidget::close);
        resize(640, 420);
    }

    void Show(const QString& path) {
        delete view_;
        view_ = new TMediaView(path, this);
        layout()->addWidget(view_);
        setWindowTitle(QFileInfo(path).fileName());
        connect(view_, &TMediaView::NextRequested, this, [this] { Next(); });
        view_->show();
        // The keys go to what plays (a disc's menu takes the arrows and Enter).
        view_->setFocus(Qt::OtherFocusReason);
    }

    void Next() {
        if (!view_) return;
        const QFileInfo current(view_->Path());
        const QStringList names = current.dir().entryList(QDir::Files, QDir::Name);
        const int at = int(names.indexOf(current.fileName()));
        for (int i = at + 1; at >= 0 && i < names.size(); ++i) {
            const QString next = current.dir().filePath(names[i]);
            if (IsMediaFile(next)) {
                Show(next);
                return;
            }
        }
    }

    TMediaView* View() const { return view_; }

private:
    QPointer<TMediaView> view_;
};

QPointer<TMediaPlayerWindow>& Window() {
    static QPointer<TMediaPlayerWindow> w;
    return w;
}

}  // namespace

bool OpenMediaPlayer(const QString& path) {
    if (!IsMediaFile(path) || !QFileInfo(path).isFile()) return false;
    if (!Window()) {
        QWidget* over = QApplication::activeWindow();
        // Without a window manager nothing is active: the program's main window then.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!over && w->isVisible() && w->inherits("QMainWindow")) over = w;
        Window() = new TMediaPlayerWindow(over);
        // Centred over the window the file was chosen in.
        if (over) Window()->move(over->geometry().center() - QPoint(Window()->width() / 2, Window()->height() / 2));
    }
    Window()->Show(path);
    Window()->show();
    Window()->raise();
    Window()->activateWindow();
    return true;
}

QWidget* MediaPlayerWindow() { return Window(); }

}  // namespace vexlo::media
