// ACE archives in the panels of a real main window, driven by keys: Enter lists every archive of
// the shared corpus (stored, LZ77, ACE 2.0, solid, enciphered, a two-volume set), and F5 of every
// row gives MANIFEST.txt's files (of a volume set: those of the rows listed, a file that goes on
// in the next volume included); the enciphered one asks for its password once.
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace ace_archive_panel_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

// MANIFEST.txt's block of one archive of the ace folder: "./path" -> SHA-256.
std::map<std::string, std::string> Manifest(const std::string& archive) {
    std::ifstream in(vexlo::test::CorpusDir() / "MANIFEST.txt");
    std::map<std::string, std::string> files;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("== ", 0) == 0) {
            inside = line == "== ./ace/" + archive;
            continue;
        }
        const size_t b = line.find_first_not_of(' ');
        if (!inside || b == std::string::npos || line[b] == '(') continue;
        const std::string s = line.substr(b);
        const size_t sp = s.find("  ");
        if (sp != std::string::npos) files[s.substr(sp + 2)] = s.substr(0, sp);
    }
    return files;
}

std::map<std::string, std::string> TreeHashes(const fs::path& dir) {
    std::map<std::string, std::string> got;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            got["./" + fs::relative(e.path(), dir).string()] = vexlo::test::Sha256Hex(vexlo::test::ReadFile(e.path()));
    return got;
}

class AcePanelTest : public DumpedPanelsHome {};

}  // namespace

TEST_F(AcePanelTest, EnterListsAndF5ExtractsEveryCorpusArchive) {
    VEXLO_REQUIRE_CORPUS();
    const fs::path corpus = vexlo::test::CorpusDir() / "ace";
    for (const char* name : {"Ace.store.ace", "Ace.method1.ace", "Ace.method1-solid.ace", "Ace.method2.ace",
                             "Ace.method2-solid.ace", "Ace.encrypted.ace", "Ace.store.split.ace"}) {
        SCOPED_TRACE(name);
        const auto manifest = Manifest(name);
        ASSERT_EQ(manifest.size(), 3u);
        fs::remove_all(data / "left");
        fs::remove_all(data / "right");
        fs::create_directories(data / "left");
        fs::create_directories(data / "right");
        fs::copy_file(corpus / name, data / "left" / name);
        if (std::string(name) == "Ace.store.split.ace")
            fs::copy_file(corpus / "Ace.store.split.c00", data / "left" / "Ace.store.split.c00");
        // The top level of the archive: its folders and its loose file.
        std::set<std::string> top;
        for (const auto& [path, hash] : manifest) {
            const std::string rel = path.substr(2);
            top.insert(rel.substr(0, rel.find('/')));
        }
        ScriptedAnswerer answers;
        if (std::string(name) == "Ace.encrypted.ace") answers.Push(1, QStringLiteral("test"));
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QString::fromUtf8(name), Qt::Key_Return);
        const std::set<std::string> rows = LeftRows(false);
        auto expected = manifest;
        if (std::string(name) == "Ace.store.split.ace") {
            // The set's rows: at least those of its first volume (with the file that goes on in
            // the second); F5 gives exactly the files of the rows listed.
            EXPECT_TRUE(std::includes(top.begin(), top.end(), rows.begin(), rows.end()));
            EXPECT_TRUE(rows.count("exe") && rows.count("jpg"));
            std::erase_if(expected, [&](const auto& f) { return !rows.count(f.first.substr(2, f.first.find('/', 2) - 2)); });
        } else {
            EXPECT_EQ(rows, top);
        }
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, QString(), Qt::Key_F5);
        EXPECT_EQ(TreeHashes(data / "right"), expected);
        size_t passwords = 0;
        for (const auto& a : answers.Asked()) passwords += a.text.contains(QStringLiteral("пароль")) ? 1 : 0;
        EXPECT_EQ(passwords, std::string(name) == "Ace.encrypted.ace" ? 1u : 0u);
    }
}

}  // namespace
}  // namespace ace_archive_panel_test
