// One door to the file system: the program's sources outside platform/ change the file system only
// through a folder descriptor and a leaf name (openat/unlinkat/renameat/fchmodat with a descriptor
// the checked openers gave, platform/FileTree, platform/WorkFiles TWholeFileWriter), never by a path
// the kernel resolves again through whatever links stand in it by then.
//
// The test reads every source of the program (all top folders but platform/ and tests/), finds the
// calls that change the file system by a path, and fails on each one that the allow-list
// (tests/platform/file-system-door.allow) does not name. An entry there is keyed by the file and a
// distinctive piece of the call's text (never a line number, so that edits around it keep it) and
// says why that call is safe. An entry that no longer matches anything fails too: the list stays
// what the code is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One reported call. `file` (with forward slashes) and `call` are what an allow-list entry is
// matched against; `line` and `why` serve the failure message, so moving a call within its file
// does not disturb its entry.
struct Hit {
    std::string file;   // relative to the source tree
    int line = 0;
    std::string call;   // the call's text, blanks collapsed
    std::string why;    // what makes it a path-based change
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A blank is held back until the next visible character, so leading and trailing blanks vanish and
// a run of blanks or line breaks becomes one space. A call broken over several lines thus has the
// same text as one written on a single line, which lets a one-line allow-list entry match it.
std::string Collapse(std::string_view s) {
    std::string out;
    bool blank = false;
    for (const char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The text with comments blanked (line breaks kept) and, in `masked`, the insides of string and
// character literals blanked too: the calls are looked for in `masked`, their text is taken from
// `code`.
void StripComments(const std::string& text, std::string& code, std::string& masked) {
    // Both results start as full copies and are changed character by character, never shortened.
    // An offset therefore means the same place in `text`, `code` and `masked`; Scan relies on it
    // when it finds a call in `masked`, cuts its words from `code` and counts its line in `text`.
    code = text;
    masked = text;
    const size_t n = text.size();
    size_t i = 0;
    // `both` is true for comments, which must vanish from the reported text too, and false for
    // literals, whose contents (a file mode, a suffix) must stay readable in `code`. The bound on
    // n lets callers pass an end beyond the text.
    auto blank = [&](size_t from, size_t to, bool both) {
        for (size_t k = from; k < to && k < n; ++k)
            if (text[k] != '\n') {
                masked[k] = ' ';
                if (both) code[k] = ' ';
            }
    };
    while (i < n) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            // A comment on the last line may have no line break after it; find then gives npos and
            // min turns that into the end of the text.
            const size_t end = std::min(text.find('\n', i), n);
            blank(i, end, true);
            i = end;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            blank(i, end, true);
            i = end;
        } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
            const size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            // A raw literal ends at its own delimiter, not at the next quote. For R"re(a"b)re" the
            // piece between the quote and the parenthesis is "re", so the search is for )re" and
            // the quote after a is passed over.
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            size_t end = text.find(close, open);
            end = end == std::string::npos ? n : end + close.size();
            // The delimiter and its parentheses are blanked together with the contents, so that
            // they cannot upset the parenthesis counting in Closing. The two outer quotes stay.
            blank(i + 2, end - 1, false);
            i = end;
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            // (a ' between digits is a digit separator)
            size_t k = i + 1;
            while (k < n && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
            // The loop above skips two characters at a backslash, so an escaped quote does not end
            // the literal. It also stops at a line break, so that a stray quote masks the rest of
            // its own line and not the rest of the file.
            blank(i + 1, k, false);
            i = k + 1;
        } else {
            ++i;
        }
    }
}

// The cast matters: isalnum is undefined for a negative value, which a byte of UTF-8 text can be
// where char is signed.
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The position of the parenthesis closing the one at `open` (in the masked text), or npos.
size_t Closing(const std::string& masked, size_t open) {
    // `open` must be the position of a "(", which brings the depth to 1; the matching ")" brings
    // it back to 0. Parentheses in literals and comments are already blanked and do not count.
    // Scan takes npos, for unbalanced text, as "not a call".
    int depth = 0;
    for (size_t k = open; k < masked.size(); ++k) {
        if (masked[k] == '(') ++depth;
        else if (masked[k] == ')' && --depth == 0) return k;
    }
    return std::string::npos;
}

// The arguments split at top-level commas.
std::vector<std::string> Arguments(const std::string& masked, const std::string& code, size_t open, size_t close) {
    // Commas are looked for in `masked`, so one inside a string does not split, while the pieces
    // come from `code`, so a mode such as "wb" keeps its letters. For (a, g(b, c)) the inner comma
    // is met at depth 1 and the result is "a" and "g(b, c)".
    std::vector<std::string> out;
    int depth = 0;
    size_t from = open + 1;
    for (size_t k = open + 1; k < close; ++k) {
        const char c = masked[k];
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        else if (c == ',' && depth == 0) {
            out.push_back(Collapse(code.substr(from, k - from)));
            from = k + 1;
        }
    }
    const std::string last = Collapse(code.substr(from, close - from));
    // Empty parentheses give an empty list rather than one empty argument; Scan tests args.empty()
    // to recognize f.remove() on a QFile.
    if (!last.empty() || !out.empty()) out.push_back(last);
    return out;
}

bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// The token before `at` (skipping blanks): "::" with the name before it, ".", "->", or an
// identifier. `qualifier` gets the name before "::" ("" for a global "::").
std::string Before(const std::string& masked, size_t at, std::string& qualifier, size_t& start) {
    // `start` tells Scan where the reported text begins: at the qualifier for "::", at the
    // operator for "." and "->", and at the name itself otherwise. For a member call Scan later
    // moves it back to the receiver.
    size_t k = at;
    while (k > 0 && std::isspace(static_cast<unsigned char>(masked[k - 1]))) --k;
    start = at;
    if (k >= 2 && masked[k - 1] == ':' && masked[k - 2] == ':') {
        size_t q = k - 2;
        while (q > 0 && std::isspace(static_cast<unsigned char>(masked[q - 1]))) --q;
        size_t b = q;
        while (b > 0 && IdentChar(masked[b - 1])) --b;
        // For "fs::rename" the qualifier is "fs" and `start` is at its f. For "{ ::unlink(p)" no
        // name stands before the colons, so the qualifier is empty and `start` may fall on a
        // blank, which Collapse drops from the report.
        qualifier = masked.substr(b, q - b);
        start = b;
        // std::filesystem::remove: the qualifier's own qualifier is looked at by the caller.
        return "::";
    }
    if (k >= 1 && masked[k - 1] == '.') {
        start = k - 1;
        return ".";
    }
    if (k >= 2 && masked[k - 1] == '>' && masked[k - 2] == '-') {
        start = k - 2;
        return "->";
    }
    size_t b = k;
    while (b > 0 && IdentChar(masked[b - 1])) --b;
    // Without an operator the word itself is returned: "return" in "return unlink(p)", "int" in
    // "int rename(...)", and an empty string in "= open(p)", where a sign precedes the name. Scan
    // tells calls from declarations by this word.
    return masked.substr(b, k - b);
}

// The receiver of a member call at `dot` when it is a plain name or "Type(...)": that name.
std::string Receiver(const std::string& masked, size_t dot, size_t* from = nullptr) {
    // For "d.remove" the result is "d"; for "QDir(p).removeRecursively" it is "QDir", because the
    // argument list is stepped over first. A receiver of another shape, such as an indexed
    // element, gives an empty name. `from`, when given, gets the position where the name begins.
    size_t k = dot;
    while (k > 0 && std::isspace(static_cast<unsigned char>(masked[k - 1]))) --k;
    if (k > 0 && masked[k - 1] == ')') {
        // The walk goes backwards, so ")" raises the depth and "(" lowers it; it ends at the
        // parenthesis that opened the list, whatever is nested inside.
        int depth = 0;
        size_t p = k;
        while (p > 0) {
            --p;
            if (masked[p] == ')') ++depth;
            else if (masked[p] == '(' && --depth == 0) break;
        }
        k = p;
        while (k > 0 && std::isspace(static_cast<unsigned char>(masked[k - 1]))) --k;
    }
    size_t b = k;
    while (b > 0 && IdentChar(masked[b - 1])) --b;
    if (from) *from = b;
    return masked.substr(b, k - b);
}

// The type `name` was last declared with before `at` among QFile, QSaveFile, QBuffer and QDir
// ("QFile f(...)", "QSaveFile out;"), empty when none.
std::string DeclaredType(const std::string& masked, const std::string& name, size_t at) {
    if (name.empty()) return {};
    static const char* const kTypes[] = {"QFile", "QSaveFile", "QBuffer", "QDir"};
    if (name == "QFile" || name == "QDir") return name;   // a temporary: QFile(p).remove()
    // `name` comes from Receiver and holds identifier characters alone, so it can go into the
    // pattern unescaped. QSaveFile and QBuffer are in the pattern so that a later "QBuffer f"
    // replaces an earlier "QFile f" instead of leaving the old type in force.
    const std::regex decl("\\b(QFile|QSaveFile|QBuffer|QDir)\\s*[&*]?\\s+" + name + "\\b");
    std::string type;
    // The search covers just the text before the call, and the last match wins. Scopes are not
    // tracked: after "{ QSaveFile f(p); } QFile f(p);" the type of f is QFile because that
    // declaration is nearer. `head` is a named string because the regex iterators point into it
    // throughout the loop.
    const std::string head = masked.substr(0, at);
    for (auto it = std::sregex_iterator(head.begin(), head.end(), decl); it != std::sregex_iterator(); ++it)
        type = (*it)[1];
    (void)kTypes;
    return type;
}

bool DeclaredAs(const std::string& masked, const std::string& name, size_t at, const char* type) {
    return DeclaredType(masked, name, at) == type;
}

// Names that take a path directly. Scan consults this set when the name stands alone, after "::"
// or after "std::"; a member call such as s.truncate(3) on a string does not get this far.
const std::set<std::string> kPathCalls = {
    "unlink", "remove", "rename", "truncate", "truncate64", "chmod", "chown", "lchown", "mkdir", "rmdir",
    "link", "symlink", "mkfifo", "mknod", "utime", "utimes", "lutimes", "creat", "creat64", "setxattr",
    "lsetxattr", "removexattr", "lremovexattr"};
// Being in this set is not yet a hit: with a real folder descriptor these calls are the wanted
// way. Scan reports them for AT_FDCWD among the arguments, or where a missing AT_SYMLINK_NOFOLLOW
// lets the call go through a link.
const std::set<std::string> kAtCalls = {"unlinkat", "renameat", "renameat2", "linkat", "symlinkat", "mkdirat",
                                        "fchmodat", "fchownat", "utimensat", "mknodat", "mkfifoat", "futimesat"};
// Looked up when the name directly before "::" is "filesystem" or "fs". last_write_time is left
// out because its form with one argument merely reads; Scan handles it by the number of arguments.
const std::set<std::string> kFsCalls = {
    "remove", "remove_all", "rename", "copy", "copy_file", "copy_symlink", "create_directory", "create_directories",
    "create_symlink", "create_directory_symlink", "create_hard_link", "resize_file", "permissions"};
const std::set<std::string> kQFileStatic = {"remove", "rename", "copy", "link", "moveToTrash", "setPermissions",
                                            "resize"};
// Several of these names belong to other classes as well, so Scan asks for the receiver's type
// before it reports "remove", "rename", "rmdir" or "mkdir". The three others are reported whatever
// the receiver is.
const std::set<std::string> kQDirMember = {"remove", "rename", "rmdir", "mkdir", "mkpath", "rmpath",
                                           "removeRecursively"};

// Goes through the identifiers of the masked text one by one. For each it finds what stands before
// it (Before) and its arguments (Closing, Arguments), then one chain of branches picks at most one
// reason; a non-empty `why` becomes a hit. The work is on text alone, with no knowledge of types
// beyond DeclaredType, so a new kind of call needs its own branch and a planted case in the test
// below.
std::vector<Hit> Scan(const fs::path& root, const fs::path& file) {
    std::vector<Hit> hits;
    const std::string text = ReadAll(file);
    std::string code, masked;
    StripComments(text, code, masked);
    const std::string rel = fs::relative(file, root).generic_string();
    const size_t n = masked.size();
    for (size_t i = 0; i < n;) {
        // A name is taken from its first character only, so that "unlink" is not found inside
        // "myunlink".
        if (!IdentChar(masked[i]) || (i > 0 && IdentChar(masked[i - 1]))) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < n && IdentChar(masked[e])) ++e;
        const std::string name = masked.substr(i, e - i);
        size_t open = e;
        while (open < n && std::isspace(static_cast<unsigned char>(masked[open]))) ++open;
        const bool isCall = open < n && masked[open] == '(';
        // The scan goes on right after the name and not after the closing parenthesis, so a call
        // nested in the arguments, as in g(::unlink(p)), is looked at in its turn.
        const size_t next = e;
        std::string qualifier;
        size_t start = i;
        const std::string before = Before(masked, i, qualifier, start);
        std::string why;
        // A save-file class: it writes aside and renames, but its commit does not fail when a
        // buffered write did (a full disk puts an empty or cut file in place). Any use but its
        // #include is one; the program's files go through platform/ (PlaceBytes, PlaceFileBytes).
        if (name == "QSaveFile") {
            // The text from the start of the line up to the name decides: for "#include
            // <QSaveFile>" it is "#include <", which begins with "#", and nothing is reported.
            const size_t lineStart = masked.rfind('\n', i) == std::string::npos ? 0 : masked.rfind('\n', i) + 1;
            const std::string head = Collapse(masked.substr(lineStart, i - lineStart));
            if (head.rfind("#", 0) != 0) {
                // The report runs to the semicolon or the line's end, whichever comes first; n
                // stands in when neither is found. For "std::make_unique<QSaveFile>(p);" the text
                // is "QSaveFile>(p)", and an allow-list entry has to match a piece of that.
                const size_t end = std::min({masked.find(';', e), masked.find('\n', e), n});
                hits.push_back({rel, int(std::count(text.begin(), text.begin() + i, '\n')) + 1,
                                Collapse(code.substr(i, end - i)),
                                "a QSaveFile (its commit succeeds after a failed write: use platform::PlaceBytes)"});
            }
            i = next;
            continue;
        }
        size_t close = std::string::npos;
        std::vector<std::string> args;
        if (isCall) {
            close = Closing(masked, open);
            if (close != std::string::npos) args = Arguments(masked, code, open, close);
        }
        // The whole argument list as text, parentheses included. The branches below look for flags
        // such as O_TRUNC in it, wherever they stand among the arguments.
        const std::string all = isCall && close != std::string::npos ? Collapse(code.substr(open, close - open + 1)) : "";
        // True for a name that can be the C library's function: after "::" or "std::", after a
        // sign such as "{" or "=", or after one of the listed keywords. In "int rename(...)" the
        // word before is "int", so the name is taken for a declaration and passed over.
        const bool global = before == "::" ? (qualifier.empty() || qualifier == "std")
                                           : (before != "." && before != "->" &&
                                              (before.empty() || before == "return" || before == "if" ||
                                               before == "else" || before == "while" || before == "case"));
        // Declarations and definitions ("int rename(...)", "bool Foo::remove(...)") are no calls;
        // a name after an operator or bracket is.
        if (!isCall || close == std::string::npos) {
            // A file written through a stream by its name.
            if ((name == "ofstream" || name == "fstream") && (before == "::" ? qualifier == "std" : true)) {
                // A variable name after the class name marks a stream being declared, as in
                // "std::ofstream out(p)". In a parameter "std::ofstream& out" the next character
                // is "&", and in "#include <fstream>" it is ">", so neither is a hit.
                size_t k = e;
                while (k < n && std::isspace(static_cast<unsigned char>(masked[k]))) ++k;
                if (k < n && IdentChar(masked[k])) why = "a file opened for writing by its name (std::ofstream)";
                else if (k < n && masked[k] == '(') why = "a file opened for writing by its name (std::ofstream)";
                if (!why.empty()) {
                    const size_t end = std::min(masked.find(';', e), n);
                    hits.push_back({rel, int(std::count(text.begin(), text.begin() + i, '\n')) + 1,
                                    Collapse(code.substr(start, end - start)), why});
                }
            }
            i = next;
            continue;
        }
        if (global && kPathCalls.count(name)) {
            // The number of arguments separates functions that share a name: remove(p) deletes a
            // file, while std::remove(v.begin(), v.end(), 1) works on a range. An unqualified
            // truncate with other than two arguments is likewise not the system call.
            if (name == "remove" && args.size() != 1) {
                // std::remove of <algorithm>
            } else if (name == "truncate" && before != "::" && args.size() != 2) {
            } else {
                why = "a path-based call that changes the file system";
            }
        } else if (global && kAtCalls.count(name)) {
            // All arguments are compared, not just the first, because renameat and linkat take two
            // descriptors and either may be AT_FDCWD.
            for (const std::string& a : args)
                if (a == "AT_FDCWD") why = "an *at call on AT_FDCWD (a path the kernel resolves again)";
            // For these three a folder descriptor is not enough: the leaf name may itself be a
            // link, and the change would land on its target. utimensat with a nullptr path is
            // exempt, since it works on the open descriptor and resolves no name.
            if (why.empty() && (name == "fchmodat" || name == "utimensat" || name == "fchownat") && !args.empty() &&
                !Has(all, "AT_SYMLINK_NOFOLLOW") && !(name == "utimensat" && args.size() > 1 && args[1] == "nullptr"))
                why = "changes modes, owners or times through a link (no AT_SYMLINK_NOFOLLOW)";
        } else if (before == "::" && (qualifier == "filesystem" || qualifier == "fs") && kFsCalls.count(name)) {
            why = "std::filesystem changes the file system by a path";
        } else if (before == "::" && qualifier == "filesystem" && name == "last_write_time" && args.size() >= 2) {
            // With two or more arguments the call sets the time; with one it reads it and passes.
            why = "std::filesystem changes the file system by a path";
        } else if (before == "::" && qualifier == "QFile" && kQFileStatic.count(name)) {
            why = "QFile changes the file system by a path";
        } else if (before == "::" && qualifier == "QDir" && (name == "setCurrent")) {
        } else if ((before == "." || before == "->") && kQDirMember.count(name)) {
            // "remove" and "rename" are in kQDirMember, so this branch decides them for QFile
            // objects too. For s.remove(0, 1) on a QString no declaration among the known classes
            // is found, and nothing is reported.
            const std::string rec = Receiver(masked, start);
            if (DeclaredAs(masked, rec, start, "QDir")) why = "QDir changes the file system by a path";
            else if (name == "removeRecursively" || name == "mkpath" || name == "rmpath")
                why = "QDir changes the file system by a path";
            else if (name == "remove" && args.empty() && DeclaredAs(masked, rec, start, "QFile"))
                why = "QFile::remove by the file's name";
            else if (name == "rename" && DeclaredAs(masked, rec, start, "QFile"))
                why = "QFile::rename by the file's name";
        } else if ((before == "." || before == "->") && (name == "remove" || name == "rename" || name == "copy" ||
                                                        name == "moveToTrash" || name == "setPermissions" ||
                                                        name == "link")) {
            // Reached for copy, moveToTrash, setPermissions and link, since remove and rename were
            // taken by the branch above. An unknown receiver is left alone, as other classes have
            // members of these names.
            const std::string rec = Receiver(masked, start);
            if (DeclaredAs(masked, rec, start, "QFile")) why = "QFile changes the file system by its name";
        } else if ((before == "." || before == "->") && name == "open" && args.size() == 1 &&
                   (Has(all, "WriteOnly") || Has(all, "Truncate") || Has(all, "Append") || Has(all, "ReadWrite"))) {
            const std::string rec = Receiver(masked, start);
            // DeclaredType cannot see the type behind "auto", so this pattern looks for the
            // receiver being made from new QFile or std::make_unique<QFile>, as in "auto f =
            // std::make_unique<QFile>(p)". The condition above wants exactly one argument, which
            // lets QFile's open on a ready descriptor pass.
            const std::regex made("\\b" + rec + "\\s*[({=]\\s*(new\\s+QFile\\b|std::make_unique\\s*<\\s*QFile\\s*>)");
            if (DeclaredAs(masked, rec, start, "QFile") ||
                (!rec.empty() && std::regex_search(masked.substr(0, start), made)))
                why = "QFile opened for writing by its name (a final name written in place)";
        } else if (global && (name == "open" || name == "open64")) {
            // O_CREAT together with O_EXCL passes because such an open fails when anything, even a
            // link, already has the name. O_APPEND counts only together with a mode that writes.
            if (Has(all, "O_TRUNC") || (Has(all, "O_CREAT") && !Has(all, "O_EXCL")))
                why = "open by a path with O_TRUNC, or O_CREAT without O_EXCL";
            else if (Has(all, "O_APPEND") && (Has(all, "O_WRONLY") || Has(all, "O_RDWR")))
                why = "open by a path to append (a final name written in place)";
        } else if (global && (name == "openat" || name == "openat64")) {
            // The flags matter here only with AT_FDCWD; with a folder descriptor the call passes
            // whatever its flags are.
            if (!args.empty() && args[0] == "AT_FDCWD" &&
                (Has(all, "O_TRUNC") || (Has(all, "O_CREAT") && !Has(all, "O_EXCL"))))
                why = "openat on AT_FDCWD with O_TRUNC, or O_CREAT without O_EXCL";
        } else if (global && (name == "fopen" || name == "fopen64" || name == "freopen")) {
            if (args.size() >= 2) {
                // The mode is source text with its quotes, so a literal begins with a quote: "rb"
                // passes, while "wb", "a" and "r+" are hits. A mode held in a variable cannot be
                // read from the text and is reported as such.
                const std::string& mode = args[1];
                if (mode.size() >= 2 && mode[0] == '"' &&
                    (Has(mode, "w") || Has(mode, "a") || Has(mode, "+")))
                    why = "fopen for writing by a path";
                else if (mode.empty() || mode[0] != '"')
                    why = "fopen with a mode that is not a literal";
            }
        }
        if (!why.empty()) {
            // Called for its second result alone: `start` moves from the operator back to the
            // receiver, so the hit reads d.remove("x") and not .remove("x").
            if (before == "." || before == "->") Receiver(masked, start, &start);
            hits.push_back({rel, int(std::count(text.begin(), text.begin() + i, '\n')) + 1,
                            Collapse(code.substr(start, close + 1 - start)), why});
        }
        i = next;
    }
    return hits;
}

// One line of the allow-list. `used` counts the hits it let through, and zero after a full scan
// marks a stale entry; `lineNo` is its line in the list, for messages. The last test fills the
// fields by position, so their order matters.
struct Allowed {
    std::string file, text, reason;
    int lineNo = 0;
    int used = 0;
};

// Blank lines and lines that begin with "#" are skipped. A malformed entry adds a message to
// `errors` and is dropped, and reading goes on, so one run reports them all.
std::vector<Allowed> ReadAllowList(const fs::path& path, std::vector<std::string>& errors) {
    std::vector<Allowed> out;
    std::ifstream in(path);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        const std::string bare = Collapse(line);
        if (bare.empty() || bare[0] == '#') continue;
        const size_t a = line.find(" | ");
        // In "viewers/A.cpp | unlink(p) | reason" a is 13 and b is 25, so the call's text is the 9
        // characters from 16. The first two bars split the line and later ones stay in the reason;
        // the piece of the call must therefore not contain " | " itself, as joined flags do.
        const size_t b = a == std::string::npos ? a : line.find(" | ", a + 3);
        Allowed e;
        e.lineNo = no;
        if (b != std::string::npos) {
            e.file = Collapse(line.substr(0, a));
            e.text = Collapse(line.substr(a + 3, b - a - 3));
            e.reason = Collapse(line.substr(b + 3));
        }
        // A line with fewer than two bars leaves the fields empty and is caught here too. The
        // reason needs at least 12 bytes, so a bare "safe" is refused.
        if (e.file.empty() || e.text.empty() || e.reason.size() < 12) {
            errors.push_back(path.filename().string() + ":" + std::to_string(no) +
                             ": an entry is \"FILE | TEXT OF THE CALL | WHY IT IS SAFE\" (a reason of a few words)");
            continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Collects C and C++ files from the folders under `root`, at any depth. Files lying directly in
// `root` are not taken, and the excluded names count at the top level only: a folder called
// "tests" inside another one is scanned.
std::vector<fs::path> ProgramSources(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& top : fs::directory_iterator(root)) {
        if (!top.is_directory()) continue;
        const std::string name = top.path().filename().string();
        // platform/ is the door itself; tests/ and bench/ are no part of the program; build
        // folders hold generated files.
        if (name == "platform" || name == "tests" || name == "bench" || name[0] == '.' || name.rfind("build", 0) == 0)
            continue;
        for (const auto& f : fs::recursive_directory_iterator(top.path())) {
            if (!f.is_regular_file()) continue;
            const std::string ext = f.path().extension().string();
            if (ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp" || ext == ".c") out.push_back(f.path());
        }
    }
    // Directory iteration has no fixed order; sorting keeps the failure text the same from run to
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

fs::path AllowListPath() { return vexlo::test::SourceDir() / "tests/platform/file-system-door.allow"; }

// The hits of `sources` the list does not allow, as the failure's text.
std::string Offences(const fs::path& root, const std::vector<fs::path>& sources, std::vector<Allowed>& allowed) {
    // Besides building the text, this raises `used` in the caller's list, so the check for stale
    // entries has to come after it. Hits and entries both went through Collapse, so spacing does
    // not affect the match.
    std::string out;
    for (const fs::path& f : sources)
        for (const Hit& h : Scan(root, f)) {
            bool ok = false;
            for (Allowed& a : allowed)
                if (a.file == h.file && h.call.find(a.text) != std::string::npos) {
                    // The loop goes on after a match, so when two entries cover the same call both
                    // count as used and neither is reported as stale.
                    ++a.used;
                    ok = true;
                }
            if (!ok)
                out += h.file + ":" + std::to_string(h.line) + ": " + h.call + "\n    (" + h.why +
                       ")\n    go through platform/ (folder descriptor + leaf name, TWholeFileWriter), or add to the "
                       "allow-list:\n    " + h.file + " | " + h.call + " | <why it is safe>\n";
        }
    return out;
}

}  // namespace

TEST(FileSystemDoor, NoPathBasedChangeOutsideThePlatformLayer) {
    const fs::path root = vexlo::test::SourceDir();
    std::vector<std::string> errors;
    std::vector<Allowed> allowed = ReadAllowList(AllowListPath(), errors);
    for (const std::string& e : errors) ADD_FAILURE() << e;
    const std::vector<fs::path> sources = ProgramSources(root);
    // With a wrong root there would be nothing to scan and the test would pass without having
    // checked anything; the lower bound turns that into a failure.
    ASSERT_GT(sources.size(), 100u) << "the program's sources were not found under " << root;
    const std::string offences = Offences(root, sources, allowed);
    EXPECT_TRUE(offences.empty()) << "path-based changes of the file system outside platform/:\n" << offences;
    // Runs after Offences, which filled the counts. An entry left behind when its call went away
    // could otherwise let a new call with the same text through.
    for (const Allowed& a : allowed)
        EXPECT_GT(a.used, 0) << AllowListPath().filename().string() << ":" << a.lineNo << ": \"" << a.file << " | "
                             << a.text << "\" matches no call any more: remove the entry";
}

// The scanner itself, on planted calls: each kind is found, and what only looks like one is not.
TEST(FileSystemDoor, FindsPlantedCalls) {
    vexlo::test::TempDir dir;
    const fs::path root = dir.path();
    // The subfolder gives the planted file a relative path like that of a real source, which the
    // expected "viewers/Planted.cpp" below depends on. The file goes to Offences directly, so
    // ProgramSources plays no part here.
    fs::create_directories(root / "viewers");
    const fs::path file = root / "viewers" / "Planted.cpp";
    struct Case {
        const char* code;
        bool found;
    } const cases[] = {
        {"void f(const char* p) { ::unlink(p); }", true},
        {"void f(const char* p) { unlink(p); }", true},
        {"void f(std::string p) { std::remove(p.c_str()); }", true},
        {"void f(std::string p) { std::rename(p.c_str(), \"x\"); }", true},
        {"void f(QString p) { QFile::remove(p); }", true},
        {"void f(QString p) { QFile::rename(p, p + \"~\"); }", true},
        {"void f(QString p) { QFile::copy(p, p + \"~\"); }", true},
        {"void f(QString p) { QDir(p).removeRecursively(); }", true},
        {"void f(QString p) { QDir().mkpath(p); }", true},
        {"void f(QString p) { QDir d(p); d.remove(\"x\"); }", true},
        {"void f(QString p) { QFile f(p); f.remove(); }", true},
        {"void f(QString p) { QFile f(p); f.open(QIODevice::WriteOnly | QIODevice::Truncate); }", true},
        {"void f(std::string p) { std::filesystem::remove_all(p); }", true},
        {"void f(std::string p) { fs::rename(p, p); }", true},
        {"void f(const char* p) { ::chmod(p, 0644); }", true},
        {"void f(const char* p) { ::fchmodat(AT_FDCWD, p, 0644, 0); }", true},
        {"void f(int d, const char* p) { ::fchmodat(d, p, 0644, 0); }", true},
        {"void f(const char* p) { ::utimensat(AT_FDCWD, p, nullptr, AT_SYMLINK_NOFOLLOW); }", true},
        {"void f(const char* p) { ::lchown(p, 0, 0); }", true},
        {"void f(const char* p) { mkdir(p, 0755); }", true},
        {"void f(const char* p) { ::rmdir(p); }", true},
        {"void f(const char* p) { ::truncate(p, 0); }", true},
        {"void f(const char* p) { int fd = ::open(p,\n O_WRONLY | O_TRUNC, 0644); }", true},
        {"void f(const char* p) { int fd = open(p, O_WRONLY | O_CREAT, 0644); }", true},
        {"void f(const char* p) { int fd = ::openat(AT_FDCWD, p, O_WRONLY | O_CREAT, 0644); }", true},
        {"void f(const char* p) { FILE* f = std::fopen(p, \"wb\"); }", true},
        {"void f(std::string p) { std::ofstream out(p); }", true},
        {"void f(const char* p) { ::unlinkat(AT_FDCWD, p, 0); }", true},
        // Not changes by a path:
        {"void f(int d, const char* n) { ::unlinkat(d, n, 0); ::renameat(d, n, d, \"x\"); }", false},
        {"void f(int d, const char* n) { ::fchmodat(d, n, 0644, AT_SYMLINK_NOFOLLOW); }", false},
        {"void f(int d, const char* n) { ::openat(d, n, O_WRONLY | O_CREAT | O_EXCL, 0600); }", false},
        {"void f(const char* p) { ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600); }", false},
        {"void f(const char* p) { ::open(p, O_RDONLY); std::fopen(p, \"rb\"); }", false},
        {"void f(QString s) { s.remove(0, 1); s.truncate(3); }", false},
        {"void f(std::vector<int> v) { v.erase(std::remove(v.begin(), v.end(), 1), v.end()); }", false},
        {"void f(QBuffer b) { b.open(QIODevice::WriteOnly); }", false},
        {"void f(QString p) { auto f = std::make_unique<QFile>(p); f->open(QIODevice::WriteOnly); }", true},
        {"void f(QString p) { QFile* f = new QFile(p); f->open(QIODevice::Append); }", true},
        {"void f(const char* p) { int fd = ::open(p, O_WRONLY | O_APPEND); }", true},
        // Save-file classes, whatever they are used for:
        {"void f(QString p) { QSaveFile f(p); f.open(QIODevice::WriteOnly); }", true},
        {"void f(QString p) { { QFile f(p); } QSaveFile f(p); f.open(QIODevice::WriteOnly); }", true},
        {"void f(QString p) { auto s = std::make_unique<QSaveFile>(p); }", true},
        {"#include <QSaveFile>", false},
        {"void f(QString p) { { QSaveFile f(p); } QFile f(p); f.open(QIODevice::WriteOnly); }", true},
        {"void f(const char* p) { // ::unlink(p);\n /* QFile::remove(p) */ }", false},
        {"const char* k = \"unlink(p) QFile::remove(x)\";", false},
        {"void f(int fd) { QFile out; out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle); }", false},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before Offences reads it. Opening it again cuts off the previous case.
        std::ofstream(file) << c.code << "\n";
        std::vector<Allowed> none;
        const std::string offences = Offences(root, {file}, none);
        EXPECT_EQ(!offences.empty(), c.found) << c.code << "\n" << offences;
        // Each case that must be found has its call on the first line, also the one whose
        // arguments run on to a second: the line reported is that of the function's name.
        if (c.found) EXPECT_NE(offences.find("viewers/Planted.cpp:1"), std::string::npos) << offences;
    }
    // An entry naming the file and a piece of the call lets it through, whatever line it is on.
    std::ofstream(file) << "\n\nvoid f(QString p) { QFile::remove(p + \".bak\"); }\n";
    std::vector<Allowed> allowed = {{"viewers/Planted.cpp", "QFile::remove(p + \".bak\")", "a planted test call", 0, 0}};
    EXPECT_EQ(Offences(root, {file}, allowed), "");
    EXPECT_EQ(allowed[0].used, 1);
    std::vector<Allowed> other = {{"viewers/Other.cpp", "QFile::remove(p + \".bak\")", "another file's entry", 0, 0}};
    EXPECT_NE(Offences(root, {file}, other).find("viewers/Planted.cpp:3: QFile::remove(p + \".bak\")"),
              std::string::npos);
}
