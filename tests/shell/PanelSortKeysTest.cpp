// The panel sorts work on keys made once per entry; their orders must be exactly the orders of
// comparing whole names (stable for equal keys), whatever the names hold.
#include "shell/PanelRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace panel_sort_keys_test {
namespace {

using namespace vexlo::ui;

namespace {

// Names that stress the keys: long shared prefixes (beyond the 16 bytes the keys hold), case
// variants, bytes above 127, names that are prefixes of others, empty names and NUL bytes.
std::vector<TPanelEntry> Names(unsigned seed, int count) {
    std::mt19937 rng(seed);
    const std::vector<QByteArray> stems = {"", "a", "A", "photo_2024_summer_holiday_", "PHOTO_2024_SUMMER_HOLIDAY_", "\xd0\xaf\xd0\xb1",
                                           "z", "_", "~", QByteArray("n\0ul", 4), "readme", "x.tar.gz"};
    const char tail[] = "aZz_.09~\xe9\xff";
    std::vector<TPanelEntry> v;
    for (int i = 0; i < count; ++i) {
        TPanelEntry e;
        e.nameBytes = stems[rng() % stems.size()];
        const int extra = int(rng() % 24);
        for (int k = 0; k < extra; ++k) e.nameBytes += tail[rng() % (sizeof tail - 1)];
        e.imageIndex = i;  // the listing position, to check stability
        e.size = int64_t(rng() % 5) * 3000000000LL;
        e.dosDate = uint32_t(rng() % 4);
        v.push_back(std::move(e));
    }
    return v;
}

QStringList Order(const std::vector<TPanelEntry>& v) {
    QStringList out;
    for (const auto& e : v) out << QString::number(e.imageIndex);
    return out;
}

}  // namespace

TEST(PanelSortKeys, EveryOrderEqualsTheStableOrderOfWholeComparisons) {
    struct Sort {
        const char* what;
        void (*sort)(EntryIt, EntryIt);
        bool (*less)(const TPanelEntry&, const TPanelEntry&);
    };
    const Sort sorts[] = {
        {"name", SortByName, [](const TPanelEntry& a, const TPanelEntry& b) { return NameLess(a.nameBytes, b.nameBytes); }},
        {"type", SortByType, [](const TPanelEntry& a, const TPanelEntry& b) { return NameLess(TypeKey(a.nameBytes), TypeKey(b.nameBytes)); }},
        {"size", SortBySize, [](const TPanelEntry& a, const TPanelEntry& b) { return uint64_t(a.size) < uint64_t(b.size); }},
        {"date", SortByDate, [](const TPanelEntry& a, const TPanelEntry& b) { return a.dosDate < b.dosDate; }},
    };
    for (unsigned seed = 1; seed <= 20; ++seed) {
        for (const Sort& s : sorts) {
            std::vector<TPanelEntry> ours = Names(seed, 400), expected = Names(seed, 400);
            s.sort(ours.begin(), ours.end());
            std::stable_sort(expected.begin(), expected.end(), s.less);
            ASSERT_EQ(Order(ours), Order(expected)) << s.what << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace panel_sort_keys_test
