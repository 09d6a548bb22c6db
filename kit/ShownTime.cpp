// The window system's time of a window shown, for the keys typed before it.
#include "kit/ShownTime.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vexlo::ui {

namespace {

struct Shown {
    QPointer<const QWidget> window;
    bool known = false;    // the server's notice has come
    quint32 stamp = 0;     // the server's time of the notice
};

class ShownTimes : public QAbstractNativeEventFilter {
public:
    static ShownTimes* Instance() {
        static ShownTimes* times = Make();
        return times;
    }

    void Note(QWidget* window) {
        const xcb_window_t id = xcb_window_t(window->winId());
        if (!id) return;
        Shown& s = shown_[id];
        s = {window, false, 0};
        // Appending nothing changes nothing, yet the server sends its PropertyNotify, with its time,
        // after every event it made before: keys typed before then come before it.
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, id, atom_, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(conn_);
        // Windows gone are forgotten.
        for (auto it = shown_.begin(); it != shown_.end();) it = it->window ? std::next(it) : shown_.erase(it);
    }

    TypedWhen When(const QKeyEvent* e, const QWidget* window) const {
        if (!window || e->timestamp() == 0) return TypedWhen::Unknown;
        const QWidget* top = window->window();
        const xcb_window_t id = top->internalWinId();
        const auto it = shown_.constFind(id);
        if (!id || it == shown_.constEnd() || it->window != top) return TypedWhen::Unknown;
        if (!it->known) return TypedWhen::Before;
        // The server's clock is 32 bits of milliseconds and wraps.
        return qint32(quint32(e->timestamp()) - it->stamp) <= 0 ? TypedWhen::Before : TypedWhen::After;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
        if (pn->atom != atom_) return false;
        const auto it = shown_.find(pn->window);
        if (it != shown_.end() && !it->known) {
            it->known = true;
            it->stamp = pn->time;
        }
        return true;  // the program's own notice: nothing else wants it
    }

private:
    static ShownTimes* Make() {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* conn = x11 ? x11->connection() : nullptr;
        if (!conn) return nullptr;
        static const char name[] = "_VEXLO_SHOWN";
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!r) return nullptr;
        auto* times = new ShownTimes(conn, r->atom);  // lives as long as the process
        std::free(r);
        qApp->installNativeEventFilter(times);
        return times;
    }
    ShownTimes(xcb_connection_t* conn, xcb_atom_t atom) : conn_(conn), atom_(atom) {}

    xcb_connection_t* conn_;
    xcb_atom_t atom_;
    QHash<xcb_window_t, Shown> shown_;
};

}  // namespace

void NoteWindowShown(QWidget* window) {
    if (!window || !qApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (ShownTimes* times = ShownTimes::Instance()) times->Note(window->window());
}

TypedWhen WhenTyped(const QKeyEvent* e, const QWidget* window) {
    if (!qApp || QGuiApplication::platformName() != QLatin1String("xcb")) return TypedWhen::Unknown;
    const ShownTimes* times = ShownTimes::Instance();
    return times ? times->When(e, window) : TypedWhen::Unknown;
}

}  // namespace vexlo::ui
