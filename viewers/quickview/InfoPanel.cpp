/*
 * Gathers facts about a volume, the memory and the user, formats them into one text and shows that
 * text below a small looping picture. Fill drives it: it takes the current facts source from
 * SystemFacts, hands it to InfoPanelText, which queries it and aligns the captions, and puts the
 * result into the text area. The Linux source keeps no state of its own, so each Fill reads the
 * system anew. What outlives a call is the replaceable source pointer and the table of libblkid
 * functions, which is loaded at most once.
 */
#include "viewers/quickview/InfoPanel.h"

#include "kit/Language.h"

#include "operations/VexloFunction.h"
#include "platform/Folders.h"
#include "platform/LibraryTable.h"
#include "platform/Mounts.h"

#include <QBuffer>
#include <QFile>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QMovie>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace vexlo::ui {

extern const unsigned char kInfoAnimationGif[];
extern const size_t kInfoAnimationGifSize;

namespace {

// Not owned. Null selects the Linux source, and any other object must stay alive while it is set,
// because SystemFacts dereferences it.
ISystemFacts* g_facts = nullptr;

// libblkid is opened the first time a volume's label or serial is asked for.
#define VEXLO_BLKID_FUNCS(X)                                                                          \
    X(new_probe_from_filename) X(probe_enable_superblocks) X(probe_set_superblocks_flags) X(do_safeprobe) \
    X(probe_lookup_value) X(free_probe) X(get_tag_value)
// The function list is expanded twice, into typed pointers here and into name and address pairs in
// Blkid, so a function added to the list gets both. The pointers may be called only when ok is
// true.
struct BlkidLib {
#define VEXLO_BLKID_FIELD(n) decltype(&::blkid_##n) n = nullptr;
    VEXLO_BLKID_FUNCS(VEXLO_BLKID_FIELD)
#undef VEXLO_BLKID_FIELD
    bool ok = false;
};

// The static is initialised once, even with concurrent callers. A failed load is remembered too:
// the message is printed once and there is no second attempt.
const BlkidLib& Blkid() {
    static const BlkidLib lib = [] {
        BlkidLib l;
        std::string error;
#define VEXLO_BLKID_SYMBOL(n) {"blkid_" #n, reinterpret_cast<void**>(&l.n)},
        l.ok = platform::OpenLibraryTable("libblkid.so.1", {VEXLO_BLKID_FUNCS(VEXLO_BLKID_SYMBOL)}, &error);
#undef VEXLO_BLKID_SYMBOL
        if (!l.ok) std::fprintf(stderr, "vexlo: volume labels are not available: %s\n", error.c_str());
        return l;
    }();
    return lib;
}

// Returns an empty string when the device is no path, the library is missing or the tag is not
// found. Once a probe could be created its answer is final, even an empty one; the cache is asked
// only when creating the probe failed.
std::string BlkidTag(const std::string& device, const char* tag) {
    // Sources such as "tmpfs" or "server:/share" name no device node, so they end here without
    // loading the library.
    if (device.empty() || device[0] != '/') return {};
    const BlkidLib& blkid = Blkid();
    if (!blkid.ok) return {};  // as for a device nothing can be read from
    std::string value;
    // A probe reads the superblock (needs read access to the device); the cache answers otherwise.
    if (blkid_probe pr = blkid.new_probe_from_filename(device.c_str())) {
        blkid.probe_enable_superblocks(pr, 1);
        blkid.probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
        // Anything but 0 means no signature, contradicting ones or an error, and value then stays
        // empty.
        if (blkid.do_safeprobe(pr) == 0) {
            const char* data = nullptr;
            size_t len = 0;
            // The data belongs to the probe, so it is copied before free_probe. strnlen drops a
            // terminating zero that the reported length may include.
            if (blkid.probe_lookup_value(pr, tag, &data, &len) == 0 && data) value.assign(data, strnlen(data, len));
        }
        blkid.free_probe(pr);
        return value;
    }
    if (char* v = blkid.get_tag_value(nullptr, tag, device.c_str())) {
        // The library allocates this string with malloc and leaves it to the caller to free.
        value = v;
        free(v);
    }
    return value;
}

// The first eight hexadecimal digits of a UUID ("1A2B-3C4D" on FAT) as the volume's serial.
bool SerialFromUuid(const std::string& uuid, uint32_t& serial) {
    // For example "3f2504e0-4f89-11d3" loses its dashes, is cut to "3f2504e0" and gives
    // 0x3F2504E0.
    std::string hex;
    for (char c : uuid)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    // std::stoul throws on an empty string, so a missing UUID has to leave here.
    if (hex.empty()) return false;
    // Eight hexadecimal digits are exactly 32 bits, so the cast below loses nothing.
    if (hex.size() > 8) hex.resize(8);
    serial = uint32_t(std::stoul(hex, nullptr, 16));
    return true;
}

// Compares whole items between commas, with or without a value: "compress" matches
// "compress=zstd:3" but not "compress-force=zstd", which is why VolumeInfoText asks for both
// names.
bool HasOption(const std::string& options, const std::string& name) {
    std::stringstream ss(options);
    std::string o;
    while (std::getline(ss, o, ','))
        if (o == name || o.rfind(name + "=", 0) == 0) return true;
    return false;
}

class TLinuxFacts : public ISystemFacts {
public:
    TVolumeText VolumeInfoText(const QString& root) override {
        TVolumeText t;
        const std::string path = QFile::encodeName(root).toStdString();
        struct statvfs sv {};
        if (::statvfs(path.c_str(), &sv) != 0) return t;
        const auto mounts = platform::ReadMountTable();
        const platform::MountEntry* m = platform::MountOf(path, mounts);
        if (!m) return t;
        const std::string fs = m->fsType;
        t.FileSystem = QString::fromStdString(fs);
        t.Label = QString::fromStdString(BlkidTag(m->source, "LABEL"));
        uint32_t serial = 0;
        // Without a usable UUID the serial comes from the platform's own volume information
        // instead.
        if (!SerialFromUuid(BlkidTag(m->source, "UUID"), serial)) serial = platform::VolumeInfoOf(path).serialNumber;
        t.Serial = SerialText(serial);
        // On Linux this limit counts bytes, so 255 leaves room for 127 Cyrillic letters in UTF-8.
        t.MaxLength = QString::number(qulonglong(sv.f_namemax));
        // Features of Linux file systems in the words of the panel.
        static const std::set<std::string> acl{"ext2", "ext3", "ext4", "xfs", "btrfs", "jfs", "f2fs", "zfs",
                                               "ntfs3", "reiserfs", "tmpfs", "nfs4", "cifs"};
        static const std::set<std::string> compressible{"btrfs", "ntfs3", "f2fs", "zfs"};
        static const std::set<std::string> compressed{"squashfs", "erofs", "cramfs"};
        QString flags;
        if (fs != "msdos") flags += LangText(QStringLiteral("Поддержка имён UniCode. "));
        if (acl.count(fs) && !HasOption(m->options, "noacl")) flags += LangText(QStringLiteral("Сохраняет ACL. "));
        if (compressible.count(fs)) flags += LangText(QStringLiteral("Том можно сжать. "));
        // Image file systems count as compressed by type, others by mount option. A btrfs volume
        // mounted with compress=zstd therefore gets both this text and the one before it.
        if (compressed.count(fs) || HasOption(m->options, "compress") || HasOption(m->options, "compress-force"))
            flags += LangText(QStringLiteral("Том сжат. "));
        t.Flags = flags;
        return t;
    }

    // On failure the struct keeps its defaults, -1 for Free and Total and 0 for Used.
    TDiskSpace DiskSpaceText(const QString& root) override {
        TDiskSpace d;
        struct statvfs sv {};
        if (::statvfs(QFile::encodeName(root).constData(), &sv) != 0) return d;
        // f_bavail leaves out the blocks reserved for root, so these end up in Used. With 1000
        // blocks of 4096 bytes and 150 available, Free is 614400, Total 4096000 and Used 3481600.
        // Converting before multiplying avoids integer overflow.
        d.Free = double(sv.f_bavail) * double(sv.f_frsize);
        d.Total = double(sv.f_blocks) * double(sv.f_frsize);
        d.Used = d.Total - d.Free;
        return d;
    }

    bool IsOpticalDrive(const QString& root) override {
        return platform::VolumeInfoOf(QFile::encodeName(root).toStdString()).kind == platform::DriveKind::CdDvd;
    }

    // Fills in the texts although it returns false. When it leaves before the ioctl, fileSystem
    // keeps what the caller put in, which is the mounted type.
    bool CdDriveInfoText(const QString& root, TDiskSpace& space, QString& fileSystem, QString& cdStatus) override {
        const auto mounts = platform::ReadMountTable();
        const platform::MountEntry* m = platform::MountOf(QFile::encodeName(root).toStdString(), mounts);
        if (!m || m->source.empty() || m->source[0] != '/') return false;
        // O_NONBLOCK lets the drive be opened for status queries even when it holds no readable
        // disc.
        const int fd = ::open(m->source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // A failed call gives -1, which ends as "UNKNOWN" with a session figure of 0.
        const int status = ::ioctl(fd, CDROM_DISC_STATUS, 0);
        ::close(fd);
        switch (status) {
        case CDS_AUDIO:
        case CDS_DATA_1:
        case CDS_DATA_2:
        case CDS_XA_2_1:
        case CDS_XA_2_2:
        case CDS_MIXED: fileSystem = QStringLiteral("CD-ROM"); break;
        default: fileSystem = QStringLiteral("UNKNOWN"); break;
        }
        // The drive does not tell whether the disc is still open for writing.
        cdStatus = LangText(QStringLiteral("Статус неизвестен.")) + LangText(QStringLiteral(" Сессий: ")) +
                   QString::number(status > 0 ? 1 : 0) + QStringLiteral(". ");
        (void)space;
        return false;  // sizes come from the mounted file system
    }

    TMemoryFigures Memory() override {
        std::map<std::string, uint64_t> kb;
        std::ifstream in("/proc/meminfo");
        std::string key;
        uint64_t value = 0;
        std::string unit;
        std::string line;
        // A line such as "MemTotal: 16303412 kB" is stored as kb["MemTotal"] = 16303412; lines
        // without a number after the key are skipped.
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            if (ls >> key >> value) {
                if (!key.empty() && key.back() == ':') key.pop_back();
                kb[key] = value;
            }
        }
        TMemoryFigures m;
        // The file counts in units of 1024 bytes and the results are bytes. A key that was not
        // found reads as 0 through operator[].
        m.totalPhys = kb["MemTotal"] * 1024;
        m.availPhys = kb["MemAvailable"] * 1024;
        // Virtual memory here means physical memory plus swap.
        m.totalVirtual = m.totalPhys + kb["SwapTotal"] * 1024;
        m.availVirtual = m.availPhys + kb["SwapFree"] * 1024;
        // Whole percent, rounded down: 16000 total with 4000 available gives 75. The test avoids a
        // division by zero when nothing could be read.
        m.load = m.totalPhys ? (m.totalPhys - m.availPhys) * 100 / m.totalPhys : 0;
        return m;
    }

    QString UserName() override {
        struct passwd pw {};
        struct passwd* res = nullptr;
        char buf[1024];
        // A user without an entry gives return value 0 with res null, so both are checked. The
        // name points into buf and is converted before buf goes.
        if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) != 0 || !res) return {};
        return QString::fromLocal8Bit(res->pw_name);
    }

    QString ComputerName() override {
        // The zeroed buffer and the length one short keep a terminator at the end even when the
        // name is truncated.
        char buf[1024] = {};
        if (::gethostname(buf, sizeof buf - 1) != 0) return {};
        return QString::fromLocal8Bit(buf);
    }
};

QString Blanks(int n) { return QString(n, QLatin1Char(' ')); }

// A caption of the panel and the blanks after it, in the interface language: a translated caption
// gets as many blanks as bring it to the width of the Russian caption with its blanks.
QString Caption(const QString& russian, int blanks) {
    const QString shown = LangText(russian);
    // An unchanged caption takes the given number of blanks exactly, with no measuring.
    if (shown == russian) return russian + Blanks(blanks);
    // Must be the same font and size as LabelDrv's, or translated captions no longer line up with
    // their values.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(13);
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(russian + Blanks(blanks));
    // One blank is added whatever the width, so a long translation never touches its value. With
    // blanks 4 pixels wide, a target of 256 and a caption of 40, the loop ends at 54 blanks.
    QString out = shown + QLatin1Char(' ');
    while (fm.horizontalAdvance(out + QLatin1Char(' ')) <= width) out += QLatin1Char(' ');
    return out;
}

}  // namespace

ISystemFacts& LinuxSystemFacts() {
    static TLinuxFacts facts;
    return facts;
}
ISystemFacts& SystemFacts() { return g_facts ? *g_facts : LinuxSystemFacts(); }
// Takes no ownership; null brings the Linux source back. The change shows at the next Fill, since
// SystemFacts looks at the pointer on every call.
void SetSystemFacts(ISystemFacts* facts) { g_facts = facts; }

QString SerialText(uint32_t serial) {
    // At least two digits are written, so 0 becomes "00-" and 5 becomes "05-".
    QString s = QStringLiteral("%1").arg(serial, 2, 16, QLatin1Char('0')).toUpper();
    if (s.size() >= 5) s.insert(4, QLatin1Char('-'));
    else s += QLatin1Char('-');
    return s;
}

// Builds up to three blocks, for disk, memory and user, with CRLF line ends. The facts source is
// asked synchronously, so a slow drive delays the caller.
QString InfoPanelText(ISystemFacts& facts, const QString& root) {
    const QString crlf = QStringLiteral("\r\n");
    QString t;
    if (!root.isEmpty()) {
        const TVolumeText v = facts.VolumeInfoText(root);
        TDiskSpace space;
        // Starts as the mounted type; an optical drive may replace it with the kind of disc.
        QString fileSystem = v.FileSystem, cdStatus;
        bool cdSizes = false;
        if (facts.IsOpticalDrive(root)) cdSizes = facts.CdDriveInfoText(root, space, fileSystem, cdStatus);
        // Covers ordinary drives as well as discs that gave no sizes of their own.
        if (!cdSizes) space = facts.DiskSpaceText(root);
        const double gb = 1073741824.0;
        t += LangText(QStringLiteral("•Информация о диске:")) + crlf;
        // The blank counts bring the values to about the same column in a proportional font, so a
        // shorter caption gets more: 58 after "Всего:", 15 after "Макс. длина имени файла:".
        // Changing a caption's wording means choosing its count again.
        t += Caption(QStringLiteral("Свободно:"), 49) +
             WithCountedBytes(LangText(QStringLiteral("%1 Гбайт (%2 байт)")).arg(FormatNumber(space.Free / gb), FormatNumber(space.Free))) + crlf;
        t += Caption(QStringLiteral("Занято:"), 55) +
             WithCountedBytes(LangText(QStringLiteral("%1 Гбайт (%2 байт)")).arg(FormatNumber(space.Used / gb), FormatNumber(space.Used))) + crlf;
        t += Caption(QStringLiteral("Всего:"), 58) +
             WithCountedBytes(LangText(QStringLiteral("%1 Гбайт (%2 байт)")).arg(FormatNumber(space.Total / gb), FormatNumber(space.Total))) + crlf;
        t += Caption(QStringLiteral("Метка диска:"), 43) + v.Label + crlf;
        t += Caption(QStringLiteral("Файловая система:"), 30) + fileSystem + crlf;
        t += Caption(QStringLiteral("Серийный номер:"), 34) + v.Serial + crlf;
        t += Caption(QStringLiteral("Макс. длина имени файла:"), 15) + v.MaxLength + crlf;
        // cdStatus is empty except for optical drives; its text ends with a blank, so the flags
        // can follow directly.
        t += Caption(QStringLiteral("Флаги файловой системы:"), 15) + cdStatus + v.Flags + crlf;
        t += crlf;
    }
    // Read once, so all five memory lines describe the same moment.
    const TMemoryFigures m = facts.Memory();
    const double mb = 1048576.0;
    t += LangText(QStringLiteral("•Информация о памяти:")) + crlf;
    t += Caption(QStringLiteral("Свободной физической памяти:"), 3) + FormatNumber(double(m.availPhys) / mb) +
         LangText(QStringLiteral(" Мбайт")) + crlf;
    t += Caption(QStringLiteral("Всего физической памяти:"), 14) + FormatNumber(double(m.totalPhys) / mb) +
         LangText(QStringLiteral(" Мбайт")) + crlf;
    t += Caption(QStringLiteral("Свободной виртуальной памяти:"), 1) + FormatNumber(double(m.availVirtual) / mb) +
         LangText(QStringLiteral(" Мбайт")) + crlf;
    t += Caption(QStringLiteral("Всего виртуальной памяти:"), 13) + FormatNumber(double(m.totalVirtual) / mb) +
         LangText(QStringLiteral(" Мбайт")) + crlf;
    t += Caption(QStringLiteral("Загрузка памяти:"), 35) + FormatNumber(double(m.load)) + QStringLiteral("%") + crlf;
    t += crlf;
    t += LangText(QStringLiteral("•Информация о пользователе:")) + crlf;
    t += Caption(QStringLiteral("Имя пользователя:"), 32) + facts.UserName() + crlf;
    // The last line has no line end, which keeps an empty line from appearing at the bottom.
    t += Caption(QStringLiteral("Имя компьютера:"), 36) + facts.ComputerName();
    return t;
}

// Builds the widgets only; text and picture stay empty until Fill. The children are owned by this
// widget through Qt's parent relation.
TInfoPanel::TInfoPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Panel2"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(2, 2, 2, 2);
    box->setSpacing(2);
    auto* top = new QHBoxLayout;
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setFixedSize(50, 50);
    Label8 = new QLabel(LangText(QStringLiteral("Информация:")), this);
    Label8->setObjectName(QStringLiteral("Label8"));
    Label8->setAlignment(Qt::AlignCenter);
    // Without this the label would not paint the Window colour set below.
    Label8->setAutoFillBackground(true);
    QPalette pal = Label8->palette();
    pal.setColor(QPalette::Window, QColor(0xFF, 0xFB, 0xF0));
    pal.setColor(QPalette::WindowText, Qt::black);
    Label8->setPalette(pal);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(16);
    f.setBold(true);
    Label8->setFont(f);
    top->addWidget(Image2);
    top->addWidget(Label8, 1);
    box->addLayout(top);
    LabelDrv = new QPlainTextEdit(this);
    LabelDrv->setObjectName(QStringLiteral("LabelDrv"));
    LabelDrv->setReadOnly(true);
    LabelDrv->setFrameShape(QFrame::NoFrame);
    // Wrapping would break the caption and value columns, so long lines scroll sideways instead.
    LabelDrv->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("MS Sans Serif"));
    mono.setPixelSize(13);
    LabelDrv->setFont(mono);
    box->addWidget(LabelDrv, 1);
}

// Runs while Image2 still exists; the base class deletes the child widgets afterwards.
TInfoPanel::~TInfoPanel() { StopAnimation(); }

void TInfoPanel::StopAnimation() {
    if (!GifAnimThread) return;
    GifAnimThread->stop();
    // The label is detached before the movie is deleted, so it is not left showing a movie that is
    // gone.
    Image2->setMovie(nullptr);
    delete GifAnimThread;
    GifAnimThread = nullptr;
}

// May be called repeatedly: the earlier movie is stopped and freed first, otherwise it would go on
// running as a child of the panel.
void TInfoPanel::Fill(const QString& root) {
    StopAnimation();
    // A picture in the program's folder takes precedence over the built-in one. The name is
    // appended without a separator, so the folder has to end with a slash.
    const QString own = QString::fromStdString(platform::ProgramFolder()) + QStringLiteral("Prog50.gif");
    if (QFile::exists(own)) {
        // Despite its name this member is a QMovie driven by the event loop, not a thread.
        GifAnimThread = new QMovie(own, QByteArray(), this);
    } else {
        auto* data = new QBuffer(this);
        data->setData(reinterpret_cast<const char*>(kInfoAnimationGif), int(kInfoAnimationGifSize));
        data->open(QIODevice::ReadOnly);
        GifAnimThread = new QMovie(data, QByteArray("gif"), this);
        // The movie reads from the buffer while it plays, so the buffer must live as long. As the
        // movie's child it is freed together with it in StopAnimation.
        data->setParent(GifAnimThread);
    }
    Image2->setMovie(GifAnimThread);
    GifAnimThread->start();
    QString text = InfoPanelText(SystemFacts(), root);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    LabelDrv->setPlainText(text);
}

}  // namespace vexlo::ui
