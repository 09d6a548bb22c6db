/*
 * Grabs global hot keys on an X11 display over an xcb connection of its own, apart from Qt's.
 * Shortcut text becomes a keysym with modifiers, the keysym becomes keycodes, and these are
 * grabbed on the root window. A socket notifier wakes Drain, which passes each event to
 * HandleEvent; a match is posted to onHotKey through the event queue. Ctrl+Alt alone cannot be
 * grabbed like this, so it is recognised from XInput 2 raw key events with the set of held keys
 * and an armed flag. Calls that wait for a server reply also queue a Drain.
 */
#include "shell/agents/XHotKeys.h"

#include "platform/LibraryTable.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vexlo::agents {

namespace {

// The keysym, XInput 2 and XTest libraries of libxcb are opened when an agent first grabs keys,
// not when the program starts (libxcb itself comes with Qt's X11 platform).
#define VEXLO_XCB_KEYSYMS_FUNCS(X) X(xcb_key_symbols_alloc) X(xcb_key_symbols_free) X(xcb_key_symbols_get_keycode)
// Each list is expanded twice, once into struct fields and once into the symbol table for loading,
// so a function added here is both declared and looked up.
#define VEXLO_XCB_INPUT_FUNCS(X) \
    X(xcb_input_xi_query_version) X(xcb_input_xi_query_version_reply) X(xcb_input_xi_select_events_checked)
#define VEXLO_XCB_TEST_FUNCS(X) X(xcb_test_fake_input)
struct XcbExtensions {
// decltype of the global function gives the pointer the exact type from the xcb header; the :: is
// needed because the field has the same name.
#define VEXLO_XCB_FIELD(n) decltype(&::n) n = nullptr;
    VEXLO_XCB_KEYSYMS_FUNCS(VEXLO_XCB_FIELD)
    VEXLO_XCB_INPUT_FUNCS(VEXLO_XCB_FIELD)
    VEXLO_XCB_TEST_FUNCS(VEXLO_XCB_FIELD)
#undef VEXLO_XCB_FIELD
    xcb_extension_t* inputId = nullptr;
    xcb_extension_t* testId = nullptr;
    // Kept apart because the libraries are not equally needed: without keysyms Open fails, without
    // input just Ctrl+Alt alone is lost, and without test just the sent Ctrl+V.
    bool keysyms = false, input = false, test = false;
};

// The function-local static loads the libraries on the first call and keeps the result, including
// a failure, for the life of the process.
const XcbExtensions& Xcb() {
    static const XcbExtensions lib = [] {
        XcbExtensions l;
        std::string error;
#define VEXLO_XCB_SYMBOL(n) {#n, reinterpret_cast<void**>(&l.n)},
        l.keysyms = platform::OpenLibraryTable("libxcb-keysyms.so.1", {VEXLO_XCB_KEYSYMS_FUNCS(VEXLO_XCB_SYMBOL)}, &error);
        if (!l.keysyms) std::fprintf(stderr, "vexlo: %s\n", error.c_str());
        // A failure here or for XTest prints nothing, as the agent can run without them. The
        // extension id is a variable in the library, not a function, so the address of the symbol
        // itself is the pointer wanted.
        l.input = platform::OpenLibraryTable(
            "libxcb-xinput.so.0",
            {VEXLO_XCB_INPUT_FUNCS(VEXLO_XCB_SYMBOL){"xcb_input_id", reinterpret_cast<void**>(&l.inputId)}}, &error);
        l.test = platform::OpenLibraryTable(
            "libxcb-xtest.so.0", {VEXLO_XCB_TEST_FUNCS(VEXLO_XCB_SYMBOL){"xcb_test_id", reinterpret_cast<void**>(&l.testId)}},
            &error);
#undef VEXLO_XCB_SYMBOL
        return l;
    }();
    return lib;
}

constexpr std::uint32_t kXkNumLock = 0xff7f, kXkControlL = 0xffe3, kXkControlR = 0xffe4, kXkAltL = 0xffe9,
                        kXkAltR = 0xffea, kXkMetaL = 0xffe7, kXkMetaR = 0xffe8;
constexpr std::uint16_t kModLock = 2;

struct SpecialKey {
    int qt;
    std::uint32_t keysym;
};
// Keys outside the two ranges that ChordFromShortcut converts by arithmetic; Space is here because
// the printable range starts at 0x21. Return and Enter differ because the keypad's Enter has its
// own keysym.
constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Escape, 0xff1b},   {Qt::Key_Tab, 0xff09},      {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},    {Qt::Key_Insert, 0xff63},   {Qt::Key_Delete, 0xffff},    {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},    {Qt::Key_Home, 0xff50},     {Qt::Key_End, 0xff57},       {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},       {Qt::Key_Right, 0xff53},    {Qt::Key_Down, 0xff54},      {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56}, {Qt::Key_Space, 0x20},      {Qt::Key_Menu, 0xff67},      {Qt::Key_ScrollLock, 0xff14},
};

}  // namespace

// "Ctrl+B" gives Qt key 0x42, which becomes 0x62, the keysym of a lower-case b, plus kModControl;
// "F5" gives 0xffbe + 4 = 0xffc2. Just the first combination of a sequence counts. Empty or
// unsupported text gives keysym 0, which Register refuses.
TKeyChord ChordFromShortcut(const QString& text) {
    const QKeySequence seq = QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
    if (seq.isEmpty()) return {};
    const QKeyCombination combo = seq[0];
    const int key = combo.key();
    std::uint32_t keysym = 0;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) keysym = 0xffbe + std::uint32_t(key - Qt::Key_F1);
    else if (key >= 0x21 && key <= 0x7e) keysym = (key >= 'A' && key <= 'Z') ? std::uint32_t(key + 32) : std::uint32_t(key);
    else
        for (const SpecialKey& s : kSpecialKeys)
            if (s.qt == key) keysym = s.keysym;
    if (keysym == 0) return {};
    TKeyChord chord;
    chord.keysym = keysym;
    const Qt::KeyboardModifiers m = combo.keyboardModifiers();
    if (m & Qt::ShiftModifier) chord.modifiers |= kModShift;
    if (m & Qt::ControlModifier) chord.modifiers |= kModControl;
    if (m & Qt::AltModifier) chord.modifiers |= kModAlt;
    if (m & Qt::MetaModifier) chord.modifiers |= kModSuper;
    return chord;
}

bool X11Session(const QString& platformName) { return platformName == QLatin1String("xcb"); }

std::unique_ptr<TXHotKeys> TXHotKeys::Open() {
    if (!Xcb().keysyms) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even when it fails, and that object still has to be
    // disconnected to free it.
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return nullptr;
    }
    std::unique_ptr<TXHotKeys> keys(new TXHotKeys);
    keys->conn_ = conn;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // screenNumber comes from the display name: ":0.1" gives 1, so the iterator moves on one
    // screen.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    keys->root_ = it.data->root;
    // The key symbols must exist before NumLockMask runs, because it looks up the Num Lock key
    // through KeycodesOf.
    keys->syms_ = Xcb().xcb_key_symbols_alloc(conn);
    keys->numLock_ = keys->NumLockMask();
    keys->notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn), QSocketNotifier::Read);
    TXHotKeys* self = keys.get();
    QObject::connect(keys->notifier_.get(), &QSocketNotifier::activated, [self] { self->Drain(); });
    return keys;
}

TXHotKeys::~TXHotKeys() {
    // The notifier goes first: no event can start a Drain any more, and calls still queued with it
    // as their context are dropped. The ungrabs and the symbol table still need the connection, so
    // that closes last.
    notifier_.reset();
    UnregisterAll();
    if (syms_) Xcb().xcb_key_symbols_free(syms_);
    if (conn_) xcb_disconnect(conn_);
}

// One keysym can sit on several keys, and each keycode is returned once. An empty result means the
// current keyboard map has no such key. The list from xcb ends with XCB_NO_SYMBOL and is the
// caller's to free.
std::vector<std::uint8_t> TXHotKeys::KeycodesOf(std::uint32_t keysym) const {
    std::vector<std::uint8_t> out;
    if (!syms_) return out;
    xcb_keycode_t* codes = Xcb().xcb_key_symbols_get_keycode(syms_, keysym);
    if (!codes) return out;
    for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
        if (std::find(out.begin(), out.end(), *c) == out.end()) out.push_back(*c);
    std::free(codes);
    return out;
}

// The reply is a table of eight rows, one per modifier bit, with keycodes_per_modifier entries
// each. If the Num Lock key is found in row 4, the mask is 1 << 4 = 16. A zero keycode marks an
// unused entry.
std::uint16_t TXHotKeys::NumLockMask() const {
    const std::vector<std::uint8_t> numLock = KeycodesOf(kXkNumLock);
    std::uint16_t mask = 0;
    xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
    if (reply) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod)
            for (int j = 0; j < perModifier; ++j) {
                const xcb_keycode_t c = codes[mod * perModifier + j];
                if (c && std::find(numLock.begin(), numLock.end(), c) != numLock.end()) mask |= std::uint16_t(1u << mod);
            }
        std::free(reply);
    }
    return mask ? mask : 16;  // Mod2, where X servers put Num Lock by default
}

bool TXHotKeys::Register(int id, const TKeyChord& chord) {
    // Drops the id's earlier grabs first; overwriting the entry in grabs_ would lose track of
    // them. They stay dropped even if the new chord then fails.
    Unregister(id);
    if (!conn_ || chord.keysym == 0) return false;
    Grab grab;
    grab.keycodes = KeycodesOf(chord.keysym);
    grab.modifiers = chord.modifiers;
    if (grab.keycodes.empty()) return false;
    // A grab matches the modifier state exactly, so Caps Lock or Num Lock would hide the key.
    // Ctrl+B with Num Lock on bit 16 is therefore grabbed with the states 4, 6, 20 and 22.
    const std::uint16_t extras[] = {0, kModLock, numLock_, std::uint16_t(kModLock | numLock_)};
    bool ok = true;
    for (std::uint8_t code : grab.keycodes)
        for (std::uint16_t extra : extras) {
            xcb_void_cookie_t cookie = xcb_grab_key_checked(conn_, 1, root_, std::uint16_t(chord.modifiers | extra), code,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
                ok = false;
                std::free(error);
            }
        }
    // Stored even after a failure, so that Unregister can release the combinations that did
    // succeed.
    grabs_[id] = grab;
    if (!ok) Unregister(id);  // another program holds the combination
    // Waiting for the checks may already have read key events into xcb's own queue. The socket
    // then no longer looks readable and the notifier stays quiet, so one Drain is queued by hand.
    QMetaObject::invokeMethod(notifier_.get(), [this] { Drain(); }, Qt::QueuedConnection);
    return ok;
}

// Returns false, without affecting the grabbed keys, when the library, the extension or version
// 2.1 is not available. The version request also tells the server which version this client
// speaks, so it must precede the event selection.
bool TXHotKeys::RegisterCtrlAltAlone(int id) {
    if (!conn_) return false;
    if (!Xcb().input) return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, Xcb().inputId);
    if (!ext || !ext->present) return false;
    xcb_input_xi_query_version_reply_t* version =
        Xcb().xcb_input_xi_query_version_reply(conn_, Xcb().xcb_input_xi_query_version(conn_, 2, 2), nullptr);
    if (!version) return false;
    const bool recent = version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1);
    std::free(version);
    if (!recent) return false;
    // HandleEvent compares generic events with this opcode; 0 means raw events were not set up.
    xiOpcode_ = ext->major_opcode;
    // The request expects the mask words directly behind the header; mask_len 1 announces the
    // single word in bits.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{};
    // Master devices report a key press once; selecting the physical devices as well would deliver
    // it again.
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    xcb_void_cookie_t cookie = Xcb().xcb_input_xi_select_events_checked(conn_, root_, 1, &mask.head);
    if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
        std::free(error);
        return false;
    }
    ctrlCodes_.clear();
    altCodes_.clear();
    for (std::uint32_t s : {kXkControlL, kXkControlR})
        for (std::uint8_t c : KeycodesOf(s)) ctrlCodes_.insert(c);
    // The Meta keysyms count as Alt, so a keyboard map that puts Meta on that key still works.
    for (std::uint32_t s : {kXkAltL, kXkAltR, kXkMetaL, kXkMetaR})
        for (std::uint8_t c : KeycodesOf(s)) altCodes_.insert(c);
    ctrlAltId_ = id;
    armed_ = false;
    down_.clear();
    QMetaObject::invokeMethod(notifier_.get(), [this] { Drain(); }, Qt::QueuedConnection);
    return true;
}

void TXHotKeys::Unregister(int id) {
    // The raw events keep arriving after this; with the id at -1 they no longer fire.
    if (id == ctrlAltId_) ctrlAltId_ = -1;
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    const std::uint16_t extras[] = {0, kModLock, numLock_, std::uint16_t(kModLock | numLock_)};
    // A combination held by another client is never released here: ungrabbing only touches our own
    // grabs, the server ignores the others.
    for (std::uint8_t code : it->second.keycodes)
        for (std::uint16_t extra : extras) xcb_ungrab_key(conn_, code, root_, std::uint16_t(it->second.modifiers | extra));
    grabs_.erase(it);
    // The ungrabs are unchecked and would otherwise wait in the output buffer.
    xcb_flush(conn_);
}

void TXHotKeys::UnregisterAll() {
    while (!grabs_.empty()) Unregister(grabs_.begin()->first);
    ctrlAltId_ = -1;
}

// Both keycodes are looked up before anything is pressed, so a map without one of them gives false
// with no key left down. True means the four events were sent, not that the other program pasted.
bool TXHotKeys::SendCtrlV() {
    if (!conn_) return false;
    if (!Xcb().test) return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, Xcb().testId);
    if (!ext || !ext->present) return false;
    const std::vector<std::uint8_t> ctrl = KeycodesOf(kXkControlL), v = KeycodesOf('v');
    if (ctrl.empty() || v.empty()) return false;
    Xcb().xcb_test_fake_input(conn_, XCB_KEY_PRESS, ctrl[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Xcb().xcb_test_fake_input(conn_, XCB_KEY_PRESS, v[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Xcb().xcb_test_fake_input(conn_, XCB_KEY_RELEASE, v[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Xcb().xcb_test_fake_input(conn_, XCB_KEY_RELEASE, ctrl[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(conn_);
    return true;
}

// The pointer query reports locks and mouse buttons too; masking them out keeps an active Caps
// Lock from looking like a held key. A failed query gives 0, the same as nothing held.
std::uint16_t TXHotKeys::HeldModifiers() {
    if (!conn_) return 0;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
    if (!reply) return 0;
    const std::uint16_t held = reply->mask & (kModShift | kModControl | kModAlt | kModSuper);
    std::free(reply);
    QMetaObject::invokeMethod(notifier_.get(), [this] { Drain(); }, Qt::QueuedConnection);
    return held;
}

void TXHotKeys::Drain() {
    if (!conn_) return;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
        HandleEvent(ev);
        std::free(ev);
    }
    xcb_flush(conn_);
}

void TXHotKeys::HandleEvent(const void* event) {
    const auto* ev = static_cast<const xcb_generic_event_t*>(event);
    // The top bit marks events made with SendEvent; without it the type compares directly.
    const std::uint8_t type = ev->response_type & 0x7f;
    int fired = -1;
    if (type == XCB_KEY_PRESS) {
        const auto* key = static_cast<const xcb_key_press_event_t*>(event);
        // Core key events reach us only through our own grabs. While a grab of ours is active the
        // server passes the keyboard's raw events to that grab (which asked for core events only)
        // instead of to our raw selection, so the keys held are followed through these events then:
        // without them the release of the hot key's letter or digit would never be seen and the
        // key would count as held for ever (Ctrl+Alt alone dead after the picker or a quick key).
        down_.insert(key->detail);
        // A grabbed key went down while Ctrl and Alt may be held, so this is a combination: after
        // Ctrl+Alt+3, releasing Ctrl or Alt must not fire the Ctrl+Alt action.
        armed_ = false;
        // The lock bits covered by the extra grabs are removed again, so the state equals the
        // chord's own modifiers.
        const std::uint16_t state = key->state & (kModShift | kModControl | kModAlt | kModSuper);
        for (const auto& [id, grab] : grabs_)
            if (grab.modifiers == state &&
                std::find(grab.keycodes.begin(), grab.keycodes.end(), key->detail) != grab.keycodes.end()) {
                fired = id;
                break;
            }
    } else if (type == XCB_KEY_RELEASE) {
        const auto* key = static_cast<const xcb_key_release_event_t*>(event);
        down_.erase(key->detail);
    } else if (type == XCB_GE_GENERIC && xiOpcode_ != 0) {
        const auto* ge = static_cast<const xcb_ge_generic_event_t*>(event);
        // Generic events of all extensions share one type; the opcode singles out XInput.
        if (ge->extension != xiOpcode_) return;
        if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS) {
            const auto* raw = static_cast<const xcb_input_raw_key_press_event_t*>(event);
            const std::uint8_t code = std::uint8_t(raw->detail);
            down_.insert(code);
            const bool isCtrl = ctrlCodes_.count(code) != 0, isAlt = altCodes_.count(code) != 0;
            if (!isCtrl && !isAlt) {
                // Another key joined in, so this is ordinary typing or some program's shortcut,
                // not Ctrl+Alt alone.
                armed_ = false;
            } else {
                bool onlyModifiers = true, ctrl = false, alt = false;
                for (std::uint8_t c : down_) {
                    if (ctrlCodes_.count(c)) ctrl = true;
                    else if (altCodes_.count(c)) alt = true;
                    else onlyModifiers = false;
                }
                // Arms when at least one Ctrl and one Alt key are down and nothing else is; with B
                // already held, pressing Ctrl and Alt does not arm.
                if (onlyModifiers && ctrl && alt) armed_ = true;
            }
        } else if (ge->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
            const auto* raw = static_cast<const xcb_input_raw_key_release_event_t*>(event);
            const std::uint8_t code = std::uint8_t(raw->detail);
            // The action fires on release, since a further key could still follow the press. Ctrl
            // down, Alt down arms; Alt up fires and disarms, so the Ctrl release after it does
            // nothing.
            if (armed_ && (ctrlCodes_.count(code) || altCodes_.count(code)) && ctrlAltId_ >= 0) fired = ctrlAltId_;
            if (ctrlCodes_.count(code) || altCodes_.count(code)) armed_ = false;
            down_.erase(code);
        }
    }
    if (fired >= 0 && onHotKey) {
        // Handled from the event queue: a handler may open a modal window, whose own loop drains
        // this connection again.
        QMetaObject::invokeMethod(notifier_.get(), [this, fired] {
            // Tested again because the call runs later, when the callback may have been cleared.
            if (onHotKey) onHotKey(fired);
        }, Qt::QueuedConnection);
    }
}

}  // namespace vexlo::agents
