// System-wide hot keys on X11: passive key grabs on the root window through a connection of our
// own (each combination also with Caps Lock and Num Lock on), raw key events of the X input
// extension for the one combination that is only modifiers (Ctrl+Alt pressed and released with no
// other key between), and XTest for a synthesised Ctrl+V. Wayland offers no global hot keys.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

namespace vexlo::agents {

// X modifier bits of a hot key.
inline constexpr std::uint16_t kModShift = 1, kModControl = 4, kModAlt = 8, kModSuper = 64;

struct TKeyChord {
    std::uint32_t keysym = 0;     // 0: no key
    std::uint16_t modifiers = 0;  // kMod* bits
};

// A shortcut text as the settings hold it ("Ctrl+Alt+N", "Shift+F12") turned into an X key and
// modifiers. A text that names no known key gives {0, 0}.
TKeyChord ChordFromShortcut(const QString& text);

// True when the session offers X11 global hot keys to a program on this Qt platform.
bool X11Session(const QString& platformName);

class TXHotKeys {
public:
    // Connects to the display named by DISPLAY; null when there is none.
    static std::unique_ptr<TXHotKeys> Open();
    ~TXHotKeys();
    TXHotKeys(const TXHotKeys&) = delete;
    TXHotKeys& operator=(const TXHotKeys&) = delete;

    // Grabs the combination for the id; false when it names no key or another client holds it.
    bool Register(int id, const TKeyChord& chord);
    // Ctrl+Alt alone: fires on the release of either key when nothing else was pressed meanwhile.
    bool RegisterCtrlAltAlone(int id);
    void Unregister(int id);
    void UnregisterAll();

    // Called with the id of each hot key pressed.
    std::function<void(int)> onHotKey;

    // Synthesises Ctrl+V (press and release) through XTest. False without XTest.
    bool SendCtrlV();
    // The kMod* modifiers held down on the keyboard now.
    std::uint16_t HeldModifiers();

    // Handles whatever the connection holds (the socket notifier calls it; callers may too).
    void Drain();

private:
    TXHotKeys() = default;
    struct Grab {
        std::vector<std::uint8_t> keycodes;
        std::uint16_t modifiers = 0;
    };
    std::vector<std::uint8_t> KeycodesOf(std::uint32_t keysym) const;
    void HandleEvent(const void* event);
    std::uint16_t NumLockMask() const;

    xcb_connection_t* conn_ = nullptr;
    _XCBKeySymbols* syms_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint16_t numLock_ = 0;
    std::map<int, Grab> grabs_;
    int ctrlAltId_ = -1;
    std::uint8_t xiOpcode_ = 0;
    std::set<std::uint8_t> ctrlCodes_, altCodes_, down_;
    bool armed_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vexlo::agents
