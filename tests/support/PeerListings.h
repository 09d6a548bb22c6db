// What the system's own archive tools list, as sets of names: the oracles of the packing tests
// (unzip -Z1 and tar t one name a line, cabextract -l, lhasa l, 7zz l -slt, and vexlo-arc list for
// BH, which no other tool reads). Folders are left out of every set.
#pragma once

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vexlo::test::listings {

using Names = std::set<std::string>;

inline std::string Joined(const Names& names) {
    std::string out;
    for (const std::string& n : names) out += "[" + n + "] ";
    return out;
}

// The names of the file rows of a listing, one a line (folders end in "/").
inline Names FileLines(const std::string& text) {
    Names out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.back() != '/') out.insert(line);
    return out;
}

// cabextract -l: the rows after the header, names from its "Name" column on.
inline Names CabNames(const std::string& text) {
    Names out;
    std::istringstream in(text);
    size_t at = std::string::npos;
    for (std::string line; std::getline(in, line);) {
        if (at == std::string::npos) {
            if (line.find("| Name") != std::string::npos) at = line.find("Name");
            continue;
        }
        if (line.size() > at && line.find(" | ") != std::string::npos) out.insert(line.substr(at));
    }
    return out;
}

// lhasa l: the name that follows each row's ratio and date, between the listing's two rules.
inline Names LhaNames(const std::string& text) {
    Names out;
    static const std::regex row(R"(^.*?\s(\S+%|\*+)\s+\S+\s+\S+\s+\S+ (.+)$)");
    std::istringstream in(text);
    int rules = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("----------", 0) == 0) {
            if (++rules == 2) break;
            continue;
        }
        std::smatch m;
        if (rules == 1 && std::regex_match(line, m, row) && m[2].str().back() != '/') out.insert(m[2].str());
    }
    return out;
}

// 7zz l -slt: the paths of the entries that are no folders (a folder: "Folder = +" or a "D" attribute).
inline Names SevenZipNames(const std::string& text) {
    Names out;
    std::istringstream in(text);
    std::string path;
    bool folder = false;
    const auto flush = [&] {
        if (!path.empty() && !folder) out.insert(path);
        path.clear();
        folder = false;
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        else if (line == "Folder = +" || line.rfind("Attributes = D", 0) == 0) folder = true;
        else if (line.empty()) flush();
    }
    flush();
    return out;
}

// vexlo-arc list: the names of the rows that are no folders.
inline Names EngineNames(const std::string& text) {
    Names out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) f.push_back(field);
        if (f.size() > 4 && !(std::stoul(f[4], nullptr, 16) & 0x10) && f[0].back() != '/') out.insert(f[0]);
    }
    return out;
}

}  // namespace vexlo::test::listings
