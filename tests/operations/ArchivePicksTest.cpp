// The rows picked for unpacking, looked up by path for archives of many entries: the same entries
// taken and the same rows met as the pick-by-pick comparison.
#include "operations/VexloFunction_Archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archive_picks_test {
namespace {

using namespace vexlo::ui;

TEST(ArchivePicks, IndexTakesWhatThePickListTakes) {
    const std::vector<ArchivePick> rows = {
        {"a", -1}, {"b.txt", 0}, {"b.txt", 2}, {"d/e", -1}, {"d/e/f.txt", 0}, {"x", -1}, {"x", 1}, {"never", -1},
    };
    // Entries in the archive's order: (cleaned path, occurrence of a file among its name's, -1 for
    // a folder).
    const std::vector<std::pair<std::string, int>> entries = {
        {"a", -1},       {"a/1.txt", 0},   {"a/s/2.txt", 0}, {"ab/3.txt", 0}, {"b.txt", 0},  {"b.txt", 1},
        {"b.txt", 2},    {"b.txt/y", 0},   {"d", -1},        {"d/e", -1},     {"d/e/f.txt", 0}, {"d/e/f.txt", 1},
        {"d/ef/g", 0},   {"x", 0},         {"x", 1},         {"x/z", 0},      {"c", 0},     {"d/e/", 0},
    };
    std::vector<ArchivePick> plain = rows, indexed = rows;
    PickIndex index(indexed);
    for (const auto& [rel, occurrence] : entries)
        EXPECT_EQ(index.Picked(rel, occurrence), Picked(plain, rel, occurrence)) << rel << " " << occurrence;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(indexed[i].met, plain[i].met) << rows[i].path;
    EXPECT_TRUE(index.NamesFilePick("b.txt"));
    EXPECT_TRUE(index.NamesFilePick("x"));
    EXPECT_FALSE(index.NamesFilePick("a"));
    EXPECT_FALSE(index.NamesFilePick("d/e"));
    // No picks: every entry.
    std::vector<ArchivePick> none;
    PickIndex all(none);
    EXPECT_TRUE(all.Picked("anything/at/all", 3));
}

}  // namespace
}  // namespace archive_picks_test
