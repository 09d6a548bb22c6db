/*
 * Finds the keyboard layouts set up for the session and decides from them and the locale whether
 * the first start is in English. KeyboardLayouts asks its sources in turn: an environment
 * variable, the property on the X root window, then the output of gsettings. A source that fails
 * gives an empty list, the same as one with nothing to say, so the next one is tried.
 * FirstStartEnglish asks the locale first and turns to the layouts only when the locale settles
 * nothing. Only the table of libxcb functions is kept between calls; the rest is read anew.
 */
#include "platform/KeyboardLayouts.h"

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

extern char** environ;

namespace vexlo::platform {

namespace {

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// libxcb is opened when asked, so the programs that link the platform layer (the archive tools
// among them) need no X library.
struct Xcb {
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots = nullptr;
    decltype(&xcb_screen_next) nextScreen = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    // True only when every pointer above was found; callers check it before using any of them.
    bool ok = false;
};

// Loaded once, on the first call, and a failure is remembered too: later calls get the same table
// with ok false. The library handle is left open because the pointers lead into it.
const Xcb& XcbLibrary() {
    static const Xcb lib = [] {
        Xcb x;
        void* h = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!h) return x;
        // dlsym knows no types: the cast takes the type of the field passed in, so the name must
        // be that of the function the field was declared from.
        auto sym = [h](auto& f, const char* name) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(h, name)); };
        sym(x.connect, "xcb_connect");
        sym(x.hasError, "xcb_connection_has_error");
        sym(x.disconnect, "xcb_disconnect");
        sym(x.getSetup, "xcb_get_setup");
        sym(x.roots, "xcb_setup_roots_iterator");
        sym(x.nextScreen, "xcb_screen_next");
        sym(x.internAtom, "xcb_intern_atom");
        sym(x.internAtomReply, "xcb_intern_atom_reply");
        sym(x.getProperty, "xcb_get_property");
        sym(x.getPropertyReply, "xcb_get_property_reply");
        sym(x.propertyValue, "xcb_get_property_value");
        sym(x.propertyValueLength, "xcb_get_property_value_length");
        x.ok = x.connect && x.hasError && x.disconnect && x.getSetup && x.roots && x.nextScreen && x.internAtom && x.internAtomReply &&
               x.getProperty && x.getPropertyReply && x.propertyValue && x.propertyValueLength;
        return x;
    }();
    return lib;
}

// A program's standard output (at most 64 KB); empty when it cannot be run or fails.
std::string OutputOf(const std::vector<std::string>& argv) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the copy made on
    // descriptor 1 stays open there.
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The argument array needs writable char pointers, so they point into this copy, which must
    // stay unchanged until the spawn.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Must come before the reading: while this process holds the write end, read would never
    // report the end of the output.
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Past the limit the output is still read but dropped, so the program does not block
            // on a full pipe and can exit.
            if (text.size() < 65536) text.append(buf, size_t(n));
        }
    }
    close(out[0]);
    if (rc != 0) return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Text from a program that exited with an error or was killed by a signal is thrown away, even
    // if some arrived.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

bool IsRussian(const std::string& layout) {
    // "ru", "ru(phonetic)", "ru+winkeys"
    return layout.size() >= 2 && layout.compare(0, 2, "ru") == 0 &&
           (layout.size() == 2 || layout[2] == '(' || layout[2] == '+' || layout[2] == ':');
}

}  // namespace

// Blanks around names and empty items are dropped: "us, ru,,de" gives us, ru, de. An item's index
// may therefore differ from its place in the field.
std::vector<std::string> SplitLayoutList(const std::string& field) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= field.size()) {
        const size_t comma = field.find(',', start);
        const std::string one = Trim(field.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!one.empty()) out.push_back(one);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// "[('xkb', 'us'), ('ibus', 'anthy'), ('xkb', 'ru+winkeys')]" gives us and ru+winkeys: other kinds
// are skipped. An empty list printed as "@a(ss) []" has parentheses but no quotes, and gives
// nothing.
std::vector<std::string> ParseInputSources(const std::string& value) {
    // Pairs of quoted strings inside parentheses: ('kind', 'name').
    std::vector<std::string> out;
    size_t at = 0;
    // Takes the next quoted string from pos on; the closing quote must be the same character as
    // the opening one. pos moves only on success.
    auto quoted = [&value](size_t& pos, std::string& s) {
        const size_t open = value.find_first_of("'\"", pos);
        if (open == std::string::npos) return false;
        const size_t close = value.find(value[open], open + 1);
        if (close == std::string::npos) return false;
        s = value.substr(open + 1, close - open - 1);
        pos = close + 1;
        return true;
    };
    for (;;) {
        const size_t open = value.find('(', at);
        if (open == std::string::npos) break;
        const size_t close = value.find(')', open);
        if (close == std::string::npos) break;
        std::string kind, name;
        size_t pos = open;
        // The search for quotes does not stop at the parenthesis, so pos is compared with close to
        // refuse strings of a later pair. After the second string pos may equal close, as in
        // "'us')".
        if (quoted(pos, kind) && pos < close && quoted(pos, name) && pos <= close && kind == "xkb" && !name.empty())
            out.push_back(name);
        at = close + 1;
    }
    return out;
}

std::vector<std::string> XKeyboardLayouts() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return {};
    const Xcb& x = XcbLibrary();
    if (!x.ok) return {};
    int screen = 0;
    xcb_connection_t* c = x.connect(display, &screen);
    if (!c) return {};
    std::vector<std::string> out;
    // A failed connect still gives an object, with the error told by hasError, and it too must go
    // through disconnect below.
    if (!x.hasError(c)) {
        xcb_screen_iterator_t it = x.roots(x.getSetup(c));
        // Moves to the screen that the display name chose, as its root window is the one asked.
        for (int i = 0; i < screen && it.rem > 0; ++i) x.nextScreen(&it);
        static const char kName[] = "_XKB_RULES_NAMES";
        // The 1 asks for the atom only if it already exists, so the query adds no name to the
        // server.
        xcb_intern_atom_reply_t* atom = x.internAtomReply(c, x.internAtom(c, 1, sizeof kName - 1, kName), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE && it.rem > 0) {
            xcb_get_property_reply_t* prop =
                x.getPropertyReply(c, x.getProperty(c, 0, it.data->root, atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr);
            if (prop && prop->format == 8) {
                // Rules, model, layout, variant, options: strings ended by NUL.
                const char* v = static_cast<const char*>(x.propertyValue(prop));
                const std::string all(v, size_t(x.propertyValueLength(prop)));
                std::vector<std::string> fields;
                size_t start = 0;
                // "evdev", "pc105", "us,ru" split at the NULs put "us,ru" in fields[2]. Empty
                // fields are kept here, since a field is known by its position.
                while (start <= all.size() && fields.size() < 5) {
                    const size_t end = all.find('\0', start);
                    fields.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
                if (fields.size() >= 3) out = SplitLayoutList(fields[2]);
            }
            std::free(prop);
        }
        std::free(atom);
    }
    x.disconnect(c);
    return out;
}

std::vector<std::string> DesktopInputSourceLayouts() {
    return ParseInputSources(OutputOf({"gsettings", "get", "org.gnome.desktop.input-sources", "sources"}));
}

std::vector<std::string> KeyboardLayouts() {
    // A value that is set ends the search even when it holds only commas and so gives an empty
    // list.
    if (const char* given = std::getenv("VEXLO_KEYBOARD_LAYOUTS"); given && *given) return SplitLayoutList(given);
    std::vector<std::string> layouts = XKeyboardLayouts();
    if (layouts.empty()) layouts = DesktopInputSourceLayouts();
    return layouts;
}

// Known layouts decide alone; the locale is looked at only when the list is empty. With neither,
// the answer is true.
bool NoRussianLayout() {
    const std::vector<std::string> layouts = KeyboardLayouts();
    if (!layouts.empty()) {
        for (const std::string& l : layouts)
            if (IsRussian(l)) return false;
        return true;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::strncmp(v, "ru", 2) != 0;
    }
    return true;
}

// The first variable that is not empty decides, even if it names no language: LC_ALL=C with
// LANG=ru_RU.UTF-8 gives an empty string. So does any language other than these two, such as
// de_DE.
std::string LocaleInterfaceLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        // "ru_RU.UTF-8", "ru", "en_GB@euro"; "C.UTF-8" and "POSIX" name no language.
        const std::string value(v);
        for (const char* language : {"ru", "en"})
            if (value.compare(0, 2, language) == 0 && (value.size() == 2 || value[2] == '_' || value[2] == '.' || value[2] == '@'))
                return language;
        return {};
    }
    return {};
}

// With de_DE the layouts decide: "us,ru" gives false, "us,de" true.
bool FirstStartEnglish() {
    const std::string language = LocaleInterfaceLanguage();
    if (!language.empty()) return language == "en";
    return NoRussianLayout();
}

}  // namespace vexlo::platform
