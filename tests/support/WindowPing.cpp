// vexlo-window-ping WINDOW SECONDS [STOP-FILE]: how long a program's window leaves the keyboard
// waiting. It
// asks the window's program the window manager's question (_NET_WM_PING, which a Qt program answers
// from its interface thread, where it takes keys too) again and again for SECONDS, one question at
// a time, and prints "max_ms=N pings=N": the longest wait for an answer (a question never answered
// counts until the end). With STOP-FILE it ends early once that file is not empty. Process tests
// run it while the program works, and with a span of 0 (one question) to wait until the program
// has handled what they did to its window.
// vexlo-window-ping WINDOW close: asks the window to close, as a window manager's close button
// (or Alt+F4) does (WM_DELETE_WINDOW), and ends once the X server has taken the request.
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return atom;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: vexlo-window-ping WINDOW SECONDS [STOP-FILE]\n");
        return 2;
    }
    const xcb_window_t window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const int64_t span = int64_t(std::atof(argv[2]) * 1000);
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    // The answer comes to the root window, for those that watch its structure.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS"), ping = Atom(c, "_NET_WM_PING");
    if (std::strcmp(argv[2], "close") == 0) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = protocols;
        ev.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        // Taken by the server before this client goes: a request still unread when its sender's
        // connection closes may be dropped with it.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
        return 0;
    }

    const int64_t start = NowMs(), end = start + span;
    int64_t longest = 0;
    int pings = 0;
    const char* stopFile = argc == 4 ? argv[3] : nullptr;
    struct stat st {};
    // The first question is always asked: its answer alone tells that the program has handled
    // every event the X server sent it before (a resize, keys), however short the span.
    while (pings == 0 || (NowMs() < end && !(stopFile && ::stat(stopFile, &st) == 0 && st.st_size > 0))) {
        const uint32_t serial = uint32_t(++pings);
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = protocols;
        ev.data.data32[0] = ping;
        ev.data.data32[1] = serial;
        ev.data.data32[2] = window;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
        const int64_t sent = NowMs();
        bool answered = false;
        while (!answered) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                    if (m->data.data32[0] == ping && m->data.data32[1] == serial) answered = true;
                }
                std::free(e);
            }
            if (answered || xcb_connection_has_error(c)) break;
            const int64_t left = end + 60000 - NowMs();  // an answer is waited for past the span
            if (left <= 0) break;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, int(left < 50 ? left : 50));
        }
        const int64_t waited = NowMs() - sent;
        if (waited > longest) longest = waited;
        if (!answered) break;
        const int64_t pause = 20 - (NowMs() - sent);
        if (pause > 0) ::poll(nullptr, 0, int(pause));
    }
    std::printf("max_ms=%lld pings=%d\n", static_cast<long long>(longest), pings);
    xcb_disconnect(c);
    return 0;
}
