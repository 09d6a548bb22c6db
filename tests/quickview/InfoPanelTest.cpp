// The information panel's text: its exact layout on a fake system, and this system's figures
// against df, findmnt, /proc/meminfo, id and hostname.
#include <gtest/gtest.h>

#include <QStringList>

#include <fstream>
#include <sstream>

#include "operations/VexloFunction.h"
#include "support/TestSupport.h"
#include "viewers/quickview/InfoPanel.h"

namespace info_panel_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

// A system with fixed figures, so the panel's text can be compared character for character. The
// location argument is ignored throughout. The two flags let a test switch from an ordinary disk
// to an optical drive, with or without sizes read from the disc.
class FakeFacts : public ISystemFacts {
public:
    bool optical = false;
    bool discSizes = false;
    TVolumeText VolumeInfoText(const QString&) override {
        // The serial goes through the real SerialText and comes out as "1ABC-D", which the
        // expected disk block spells out.
        return {QStringLiteral("DATA"), QStringLiteral("ext4"), SerialText(0x1ABCD), QStringLiteral("255"),
                QStringLiteral("Поддержка имён UniCode. Сохраняет ACL. ")};
    }
    // The order is free, total, used. The values are exact multiples of 2^30 (1, 4 and 3), so the
    // gigabyte figures come out whole, and used equals total minus free.
    TDiskSpace DiskSpaceText(const QString&) override { return {1073741824.0, 4294967296.0, 3221225472.0}; }
    bool IsOpticalDrive(const QString&) override { return optical; }
    // The disc type and status are filled in either way. The return value only tells whether
    // `space` was written, so on false the caller has to keep the sizes it already has.
    bool CdDriveInfoText(const QString&, TDiskSpace& space, QString& fs, QString& status) override {
        fs = QStringLiteral("CD-R");
        status = QStringLiteral("Диск закрыт для записи. Сессий: 1. ");
        if (discSizes) space = {0.0, 2048.0 * 1000, 2048.0 * 1000};
        return discSizes;
    }
    // Megabytes shifted by 20 bits give bytes. The load agrees with the physical figures: 2048 -
    // 512 = 1536 MB in use, which is 75% of 2048.
    TMemoryFigures Memory() override { return {512ull << 20, 2048ull << 20, 1024ull << 20, 4096ull << 20, 75}; }
    QString UserName() override { return QStringLiteral("anna"); }
    QString ComputerName() override { return QStringLiteral("desk"); }
};

// Expected numbers pass through the program's own formatter, so these tests fix the layout around
// a number and not how its digits are written.
QString N(double v) { return FormatNumber(v); }

// Tool output ends with a newline that the panel's strings don't have. Spaces go from both ends
// but newlines only from the back; a blank string becomes empty.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

}  // namespace

TEST(InfoPanel, SerialNumbers) {
    // The dash follows the fourth digit and is written even when nothing comes after it. Leading
    // zeros are not filled up to eight digits, but at least two digits appear: 0x1ABCD gives
    // "1ABC-D", 0x5 gives "05-".
    const std::pair<uint32_t, const char*> cases[] = {
        {0x1A2B3C4D, "1A2B-3C4D"}, {0x1ABCD, "1ABC-D"}, {0xABCD, "ABCD-"}, {0x5, "05-"}, {0, "00-"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(SerialText(v), QString::fromLatin1(text)) << std::hex << v;
}

TEST(InfoPanel, ExactLayoutOfTheThreeBlocks) {
    FakeFacts facts;
    const QString crlf = QStringLiteral("\r\n");
    // The memory and user blocks are the same for every location, so this string serves alone and
    // as the tail of the full text. The runs of spaces differ from label to label and are part of
    // the layout being checked.
    const QString memory = QStringLiteral("•Информация о памяти:") + crlf +
                           QStringLiteral("Свободной физической памяти:   %1 Мбайт").arg(N(512)) + crlf +
                           QStringLiteral("Всего физической памяти:              %1 Мбайт").arg(N(2048)) + crlf +
                           QStringLiteral("Свободной виртуальной памяти: %1 Мбайт").arg(N(1024)) + crlf +
                           QStringLiteral("Всего виртуальной памяти:             %1 Мбайт").arg(N(4096)) + crlf +
                           QStringLiteral("Загрузка памяти:") + QString(35, ' ') + QStringLiteral("75%") + crlf + crlf +
                           QStringLiteral("•Информация о пользователе:") + crlf + QStringLiteral("Имя пользователя:") +
                           QString(32, ' ') + QStringLiteral("anna") + crlf + QStringLiteral("Имя компьютера:") +
                           QString(36, ' ') + QStringLiteral("desk");
    // No file-system location: no disk block.
    EXPECT_EQ(InfoPanelText(facts, QString()), memory);

    // The block ends with two line breaks, so the memory block can be appended directly. The unit
    // is spelled differently after the total (байт) than after the free and used figures (байта).
    const QString disk = QStringLiteral("•Информация о диске:") + crlf + QStringLiteral("Свободно:") + QString(49, ' ') +
                         QStringLiteral("%1 Гбайт (%2 байта)").arg(N(1), N(1073741824.0)) + crlf +
                         QStringLiteral("Занято:") + QString(55, ' ') +
                         QStringLiteral("%1 Гбайт (%2 байта)").arg(N(3), N(3221225472.0)) + crlf +
                         QStringLiteral("Всего:") + QString(58, ' ') +
                         QStringLiteral("%1 Гбайт (%2 байт)").arg(N(4), N(4294967296.0)) + crlf +
                         QStringLiteral("Метка диска:") + QString(43, ' ') + QStringLiteral("DATA") + crlf +
                         QStringLiteral("Файловая система:") + QString(30, ' ') + QStringLiteral("ext4") + crlf +
                         QStringLiteral("Серийный номер:") + QString(34, ' ') + QStringLiteral("1ABC-D") + crlf +
                         QStringLiteral("Макс. длина имени файла:") + QString(15, ' ') + QStringLiteral("255") + crlf +
                         QStringLiteral("Флаги файловой системы:") + QString(15, ' ') +
                         QStringLiteral("Поддержка имён UniCode. Сохраняет ACL. ") + crlf + crlf;
    EXPECT_EQ(InfoPanelText(facts, QStringLiteral("/")), disk + memory);

    // An optical drive: the disc's type and status; its sizes only when the disc gave them.
    facts.optical = true;
    QString t = InfoPanelText(facts, QStringLiteral("/media/cd"));
    EXPECT_TRUE(t.contains(QStringLiteral("Файловая система:") + QString(30, ' ') + QStringLiteral("CD-R") + crlf));
    // The disc's status comes before the volume's flags. The space that ends the status is what
    // separates the two texts.
    EXPECT_TRUE(t.contains(QStringLiteral("Флаги файловой системы:") + QString(15, ' ') +
                           QStringLiteral("Диск закрыт для записи. Сессий: 1. Поддержка имён UniCode.")));
    // CdDriveInfoText returned false here, so the total is still the 4 GB from DiskSpaceText.
    EXPECT_TRUE(t.contains(QStringLiteral("Всего:") + QString(58, ' ') + N(4)));
    facts.discSizes = true;
    t = InfoPanelText(facts, QStringLiteral("/media/cd"));
    // Now the disc's own 2048 * 1000 = 2048000 bytes replace the 4 GB, about 0.0019 GB before
    // formatting.
    EXPECT_TRUE(t.contains(QStringLiteral("Всего:") + QString(58, ' ') +
                           QStringLiteral("%1 Гбайт (%2 байт)").arg(N(2048000.0 / 1073741824.0), N(2048000.0))));
}

TEST(InfoPanel, FiguresAgreeWithTheSystemTools) {
    TempDir dir;
    const std::string path = dir.path().string();
    ISystemFacts& facts = LinuxSystemFacts();

    // df: size exactly; the available space within what other processes may write meanwhile.
    const RunResult df = RunProgram({"df", "-B1", "--output=size,avail", path});
    ASSERT_EQ(df.exitCode, 0) << df.err;
    std::istringstream lines(df.out);
    std::string header;
    std::getline(lines, header);
    double size = 0, avail = 0;
    lines >> size >> avail;
    const TDiskSpace space = facts.DiskSpaceText(QString::fromStdString(path));
    // A double holds whole byte counts exactly up to 2^53, so comparing for equality is sound
    // here.
    EXPECT_EQ(space.Total, size);
    EXPECT_NEAR(space.Free, avail, 256.0 * 1048576);
    // Used is derived from the other two figures, so blocks reserved for root make it differ from
    // df's own "used" column.
    EXPECT_EQ(space.Used, space.Total - space.Free);

    // findmnt: the file-system type, the label and the serial from the UUID.
    const RunResult mnt = RunProgram({"findmnt", "-no", "FSTYPE,LABEL,UUID", "-T", path});
    ASSERT_EQ(mnt.exitCode, 0) << mnt.err;
    const TVolumeText vol = facts.VolumeInfoText(QString::fromStdString(path));
    // Only the first field of this output can be relied on: an empty label moves the UUID forward,
    // and a label may itself contain spaces. The label and the UUID are therefore asked for
    // separately below.
    const QStringList parts = QString::fromStdString(Trim(mnt.out)).split(' ', Qt::SkipEmptyParts);
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(vol.FileSystem, parts[0]);
    const RunResult label = RunProgram({"findmnt", "-no", "LABEL", "-T", path});
    EXPECT_EQ(vol.Label.toStdString(), Trim(label.out));
    const RunResult uuid = RunProgram({"findmnt", "-no", "UUID", "-T", path});
    std::string hex;
    // Dropping the dashes and keeping the first eight hex digits turns a UUID beginning 1a2b3c4d-
    // into 0x1A2B3C4D, shown as "1A2B-3C4D".
    for (char c : Trim(uuid.out))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(char(std::toupper(c)));
    // File systems such as tmpfs have no UUID. The serial then has nothing to be compared with and
    // must merely not be empty.
    if (!hex.empty()) {
        // Without the minimum, resize would pad a shorter string with NUL characters.
        hex.resize(std::min<size_t>(hex.size(), 8));
        EXPECT_EQ(vol.Serial, SerialText(uint32_t(std::stoul(hex, nullptr, 16))));
    }
    EXPECT_FALSE(vol.Serial.isEmpty());
    EXPECT_EQ(vol.MaxLength, QStringLiteral("255"));

    // /proc/meminfo, id and hostname.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0, total = 0;
    std::string unit;
    // The key keeps its colon. The getline takes the rest of the line, " kB" or nothing, so that
    // the next read starts at a key.
    while (meminfo >> key >> kb) {
        std::getline(meminfo, unit);
        if (key == "MemTotal:") total = kb;
    }
    // The kB of /proc/meminfo are units of 1024 bytes.
    EXPECT_EQ(facts.Memory().totalPhys, total * 1024);
    EXPECT_LE(facts.Memory().availPhys, facts.Memory().totalPhys);
    EXPECT_LE(facts.Memory().load, 100u);
    EXPECT_EQ(facts.UserName().toStdString(), Trim(RunProgram({"id", "-un"}).out));
    EXPECT_EQ(facts.ComputerName().toStdString(), Trim(RunProgram({"hostname"}).out));
}

}  // namespace
}  // namespace info_panel_test
