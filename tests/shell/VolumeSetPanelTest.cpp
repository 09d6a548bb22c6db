// Volume sets in the panels of a real main window, driven by keys: Enter on a later volume of a
// set (x.c00 of ACE, x.a02 of ARJ, x.z02 of a split ZIP, x.part3.rar, a middle cabinet) lists the
// whole set, and F5 of every row gives the whole set's files.
#include "shell/VexloM.h"
#include "archive/cabrar/CabFixtures.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace volume_set_panel_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Every file below `dir` with its content's hash.
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> got;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                got[fs::relative(e.path(), dir).string()] = vexlo::test::Sha256Hex(vexlo::test::ReadFile(e.path()));
    return got;
}

class VolumeSetPanelTest : public DumpedPanelsHome {};

}  // namespace

TEST_F(VolumeSetPanelTest, EnterOnALaterVolumeListsTheWholeSetAndF5CopiesIt) {
    const fs::path src = data / "src", left = data / "left";
    fs::create_directories(src);
    std::string noise;
    uint32_t x = 7;
    for (int i = 0; i < 200000; ++i) noise += char((x = x * 1103515245u + 12345u) >> 24);
    vexlo::test::WriteFile(src / "one.bin", noise);
    vexlo::test::WriteFile(src / "two.txt", "two\n");
    struct Case {
        std::string open;                  // the later volume Enter is pressed on
        std::set<std::string> rows;
        std::map<std::string, std::string> files;   // what F5 of every row gives
    };
    std::vector<Case> cases;
    const auto sourceFiles = Files(src);
    if (vexlo::test::HaveTool("arj")) {
        RunProgram({"arj", "a", "-v60k", "-y", "-m0", (left / "a.arj").string(), "one.bin", "two.txt"}, src.string());
        cases.push_back({"a.a02", {"one.bin", "two.txt"}, sourceFiles});
    }
    if (vexlo::test::HaveTool("zip")) {
        RunProgram({"zip", "-q", "-s", "64k", (left / "z.zip").string(), "one.bin", "two.txt"}, src.string());
        cases.push_back({"z.z02", {"one.bin", "two.txt"}, sourceFiles});
    }
    // Two cabinets: big.bin begins in the first and ends in the second.
    {
        const std::string data2 = noise.substr(0, 20000);
        using vexlo::test::CabStoredBlock;
        vexlo::test::WriteFile(left / "c1.cab", vexlo::test::MakeSetCabinet(
                                                    CabStoredBlock(data2.substr(0, 12000), 0), 1,
                                                    {{"big.bin", 20000, 0, 0xFFFE}}, "", "c2.cab", 0));
        vexlo::test::WriteFile(left / "c2.cab", vexlo::test::MakeSetCabinet(
                                                    CabStoredBlock(data2.substr(12000), 20000), 1,
                                                    {{"big.bin", 20000, 0, 0xFFFD}}, "c1.cab", "", 1));
        cases.push_back({"c2.cab", {"big.bin"}, {{"big.bin", vexlo::test::Sha256Hex(data2)}}});
    }
    const fs::path ace = vexlo::test::CorpusDir() / "ace";
    if (fs::exists(ace / "Ace.store.split.c00")) {
        fs::copy(ace / "Ace.store.split.ace", left / "s.ace");
        fs::copy(ace / "Ace.store.split.c00", left / "s.c00");
        const fs::path whole = data / "acewhole";
        RunProgram({vexlo::test::ArcBinary().string(), "extract", (left / "s.ace").string(), whole.string()});
        cases.push_back({"s.c00", {"Tect.txt", "exe", "jpg"}, Files(whole)});
    }
    const fs::path rar = vexlo::test::CorpusDir() / "rar";
    if (fs::exists(rar / "rar_multivolume_multiple_files.part6.rar") && vexlo::test::HaveTool("unar")) {
        for (int i = 1; i <= 6; ++i)
            fs::copy(rar / ("rar_multivolume_multiple_files.part" + std::to_string(i) + ".rar"),
                     left / ("m.part" + std::to_string(i) + ".rar"));
        const fs::path peer = data / "rarpeer";
        RunProgram({"unar", "-q", "-D", "-o", peer.string(), (left / "m.part3.rar").string()});
        cases.push_back({"m.part3.rar", {"LibarchiveAddingTest.html", "LibarchiveAddingTest2.html"}, Files(peer)});
    }
    ASSERT_GE(cases.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        ASSERT_FALSE(c.files.empty());
        vexlo::test::Shell("rm -rf right/*", data.path().string());
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QString::fromStdString(c.open), Qt::Key_Return);
        EXPECT_EQ(LeftRows(), c.rows);
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, QString(), Qt::Key_F5);
        EXPECT_EQ(Files(data / "right"), c.files);
    }
}

}  // namespace
}  // namespace volume_set_panel_test
