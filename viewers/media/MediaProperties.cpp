#include "viewers/media/MediaProperties.h"
#include "viewers/media/ScanGuard.h"

#include "viewers/media/MediaDecoder.h"
#include "viewers/media/MediaView.h"
#include "platform/FileTree.h"
#include "platform/ListedFile.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <asffile.h>
#include <id3v1genres.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>

namespace vexlo::media {

namespace {

QString Q(const TagLib::String& s) { return QString::fromStdString(s.to8Bit(true)); }
TagLib::String T(const QString& s) { return TagLib::String(s.toStdString(), TagLib::String::UTF8); }
QString N(long long v) { return QString::number(v); }

const QStringList kTagLabels = {QStringLiteral("Исполнитель"), QStringLiteral("Альбом"), QStringLiteral("Заголовок"),
                                QStringLiteral("Год"),         QStringLiteral("Жанр"),   QStringLiteral("Комментарий")};

void AddFigures(QList<TPropertyRow>& rows, const TagLib::AudioProperties* p, const QString& channels) {
    if (!p) return;
    rows.append({QStringLiteral("Каналы"), channels, 0});
    rows.append({QStringLiteral("Частота дискретизации"), N(p->sampleRate()), 0});
    rows.append({QStringLiteral("Качество аудио (кбит/сек)"), N(p->bitrate()), 0});
    rows.append({QStringLiteral("Длительность(секунд)"), N(p->lengthInSeconds()), 0});
}

// The first 64 KB of a regular file (empty for anything else).
QByteArray FileHead(const QString& path) {
    platform::ListedFile file(QFile::encodeName(path).toStdString());
    QFile f;
    if (!file || !f.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return {};
    file.Release();
    return f.read(64 * 1024);
}

QString Mp3Encoder(const QString& path, const TagLib::MPEG::Properties* p) {
    const QByteArray head = FileHead(path);
    if (head.contains("LAME") || head.contains("Lavc")) return QStringLiteral("LAME");
    if (head.contains("Xing") || (p && p->xingHeader())) return QStringLiteral("Xing");
    return QStringLiteral("Unknown");
}

// 64-bit little-endian field of a file; past the end reads as 0.
std::uint32_t Field32(const QByteArray& data, std::int64_t at) {
    if (at < 0 || at + 4 > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t Field16(const QByteArray& data, std::int64_t at) {
    if (at < 0 || at + 2 > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
    return std::uint16_t(p[0] | p[1] << 8);
}

// Checked reads: a field is read from the file only when its offset fits.
QByteArray ReadFieldAt(QFile& f, std::int64_t at, int width) {
    if (at < 0 || at > f.size() - width) return {};
    if (!f.seek(at)) return {};
    return f.read(width);
}

}  // namespace

QString AudioBitRateText(double bytesPerSecond) {
    const double r = bytesPerSecond / 1024 * 8;
    const long long whole = static_cast<long long>(r);
    static const int windows[8][2] = {{60, 68}, {92, 100}, {108, 116}, {124, 132}, {156, 164}, {187, 196}, {216, 228}, {246, 260}};
    for (const auto& w : windows)
        if (whole >= w[0] && whole <= w[1]) return QString::number(w[1] - 4);
    return QStringLiteral("%1 Kbit/s").arg(std::llround(r));
}

TAviFigures MediaCodecInfo(const QString& fileName) {
    TAviFigures out;
    platform::ListedFile file(QFile::encodeName(fileName).toStdString());
    QFile f;
    if (!file || !f.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return out;
    file.Release();
    auto u32 = [&](std::int64_t at) { return Field32(ReadFieldAt(f, at, 4), 0); };
    auto u16 = [&](std::int64_t at) { return Field16(ReadFieldAt(f, at, 2), 0); };
    const std::int64_t riff = u32(4);
    const std::int64_t A = u32(0x1C);
    const std::int64_t usPerFrame = u32(0x20);
    const std::int64_t frames = u32(0x30);
    const std::int64_t L = u32(0x24 + A);
    const std::int64_t S1 = 0x34 + A;
    const QByteArray fourcc = ReadFieldAt(f, S1 + 4, 4);
    const std::int64_t S2 = S1 + L + 8;
    const std::int64_t H = u32(S2 - 4);
    const std::uint16_t tag = u16(S2 + H + 8);
    const std::int64_t avgBytes = u32(S2 + H + 0x10);

    QString codec = QString::fromLatin1(fourcc);
    if (codec == QLatin1String("div2") || codec == QLatin1String("DIV2")) codec = QStringLiteral("MS MPEG4 v2");
    else if (codec == QLatin1String("div3") || codec == QLatin1String("DIV3")) codec = QStringLiteral("DivX;-) MPEG4 v3");
    else if (codec == QLatin1String("div4") || codec == QLatin1String("DIV4")) codec = QStringLiteral("DivX;-) MPEG4 v4");
    else if (codec == QLatin1String("div5") || codec == QLatin1String("DIV5")) codec = QStringLiteral("DivX;-) MPEG4 v5");
    else if (codec == QLatin1String("divx")) codec = QStringLiteral("DivX 4");
    else if (codec == QLatin1String("mp43")) codec = QStringLiteral("Microcrap MPEG4 v3");
    out.VideoCodec = codec;
    switch (tag) {
    case 0:
    case 1: out.AudioCodec = QStringLiteral("PCM"); break;
    case 0x55: out.AudioCodec = QStringLiteral("MPEG Layer 3"); break;
    case 0x161: out.AudioCodec = QStringLiteral("DivX;-) Audio"); break;
    case 0x2000: out.AudioCodec = QStringLiteral("AC3-Digital"); break;
    default: out.AudioCodec = QStringLiteral("Неизвестный (%1)").arg(tag);
    }
    out.AudioBitRate = AudioBitRateText(double(avgBytes));
    const double fps = usPerFrame ? 1000000.0 / double(usPerFrame) : 0;
    const double duration = fps ? double(frames) / fps : 0;
    out.Duration = QString::number(duration, 'g', 15);
    if (duration != 0 && avgBytes != 0) {
        const double v = (double(riff) / duration - double(avgBytes)) / 1024 * 8;
        out.VideoBitRate = std::llround(v) == 0 ? QString() : QString::number(std::llround(v));
    }
    out.FPS = fps == 0 ? QString() : QString::number(std::round(fps * 100) / 100, 'f', 2);
    // "#.##": no trailing zeros.
    while (out.FPS.contains(QLatin1Char('.')) && (out.FPS.endsWith(QLatin1Char('0')) || out.FPS.endsWith(QLatin1Char('.'))))
        out.FPS.chop(1);
    return out;
}

QList<TPropertyRow> MusicRows(const QString& path, const QString& ext) {
    QList<TPropertyRow> rows;
    // The libraries read the file looked at (the kind comes from `ext`).
    platform::ListedFile opened;
    const QByteArray local = QByteArray::fromStdString(OpenedMediaName(QFile::encodeName(path).toStdString(), opened));
    if (local.isEmpty()) return rows;
    if (ext == QLatin1String(".mp1") || ext == QLatin1String(".mp2") || ext == QLatin1String(".mp3")) {
        TagLib::MPEG::File file(local.constData());
        if (!file.isValid()) return rows;
        TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(false);
        TagLib::ID3v2::Tag* v2 = file.ID3v2Tag(false);
        auto pick = [&](auto get) {
            const QString a = v1 ? get(static_cast<TagLib::Tag*>(v1)) : QString();
            if (!a.isEmpty()) return a;
            return v2 ? get(static_cast<TagLib::Tag*>(v2)) : QString();
        };
        rows.append({kTagLabels[0], pick([](TagLib::Tag* t) { return Q(t->artist()); }), 1});
        rows.append({kTagLabels[1], pick([](TagLib::Tag* t) { return Q(t->album()); }), 1});
        rows.append({kTagLabels[2], pick([](TagLib::Tag* t) { return Q(t->title()); }), 1});
        rows.append({kTagLabels[3], pick([](TagLib::Tag* t) { return t->year() ? N(t->year()) : QString(); }), 1});
        rows.append({kTagLabels[4], pick([](TagLib::Tag* t) { return Q(t->genre()); }), 1});
        rows.append({kTagLabels[5], pick([](TagLib::Tag* t) { return Q(t->comment()); }), 1});
        const auto* p = file.audioProperties();
        QString mode = QStringLiteral("Unknown");
        if (p) {
            switch (p->channelMode()) {
            case TagLib::MPEG::Header::Stereo: mode = QStringLiteral("Stereo"); break;
            case TagLib::MPEG::Header::JointStereo: mode = QStringLiteral("Joint Stereo"); break;
            case TagLib::MPEG::Header::DualChannel: mode = QStringLiteral("Dual Channel"); break;
            case TagLib::MPEG::Header::SingleChannel: mode = QStringLiteral("Mono"); break;
            }
        }
        AddFigures(rows, p, mode);
        rows.append({QStringLiteral("Аудио кодек"), Mp3Encoder(path, p), 0});
    } else if (ext == QLatin1String(".ogg")) {
        TagLib::Vorbis::File file(local.constData());
        if (!file.isValid()) return rows;
        TagLib::Ogg::XiphComment* c = file.tag();
        auto field = [&](const char* key) {
            if (!c) return QString();
            const auto& map = c->fieldListMap();
            auto it = map.find(key);
            return it == map.end() || it->second.isEmpty() ? QString() : Q(it->second.front());
        };
        const char* keys[6] = {"ARTIST", "ALBUM", "TITLE", "DATE", "GENRE", "COMMENT"};
        for (int i = 0; i < 6; ++i) rows.append({kTagLabels[i], field(keys[i]), 1});
        const auto* p = file.audioProperties();
        AddFigures(rows, p, p ? N(p->channels()) : QString());
        rows.append({QStringLiteral("Аудио кодек"), c ? Q(c->vendorID()) : QString(), 0});
    } else if (ext == QLatin1String(".wma")) {
        TagLib::ASF::File file(local.constData());
        if (!file.isValid()) return rows;
        TagLib::Tag* t = file.tag();
        rows.append({kTagLabels[0], Q(t->artist()), 0});
        rows.append({kTagLabels[1], Q(t->album()), 0});
        rows.append({kTagLabels[2], Q(t->title()), 0});
        rows.append({kTagLabels[3], t->year() ? N(t->year()) : QString(), 0});
        rows.append({kTagLabels[4], Q(t->genre()), 0});
        rows.append({kTagLabels[5], Q(t->comment()), 0});
        const auto* p = file.audioProperties();
        AddFigures(rows, p, p ? N(p->channels()) : QString());
    } else if (ext == QLatin1String(".wav")) {
        TagLib::RIFF::WAV::File file(local.constData());
        if (!file.isValid()) return rows;
        const auto* p = file.audioProperties();
        if (!p) return rows;
        rows.append({QStringLiteral("Каналы"), N(p->channels()), 0});
        rows.append({QStringLiteral("Частота дискретизации"), N(p->sampleRate()), 0});
        // Kilobits from the data rate: rate x channels x bits.
        rows.append({QStringLiteral("Качество аудио (кбит/сек)"), N(std::llround(p->sampleRate() * double(p->channels()) * p->bitsPerSample() / 1000)), 0});
        rows.append({QStringLiteral("Длительность(секунд)"), N(p->lengthInSeconds()), 0});
        rows.append({QStringLiteral("Аудио кодек"), p->format() == 1 ? QStringLiteral("PCM") : QStringLiteral("Format %1").arg(p->format()), 0});
    } else if (ext == QLatin1String(".ac3") || ext == QLatin1String(".aac")) {
        TScanGuard guard;  // no read goes on for ever through a stretch without packets
        AVFormatContext* fmt = guard.NewContext();
        if (!fmt || avformat_open_input(&fmt, local.constData(), nullptr, nullptr) < 0) return rows;
        if (avformat_find_stream_info(fmt, nullptr) >= 0) {
            const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (s >= 0) {
                const AVCodecParameters* cp = fmt->streams[s]->codecpar;
                rows.append({QStringLiteral("Каналы"), N(cp->ch_layout.nb_channels), 0});
                rows.append({QStringLiteral("Частота дискретизации"), N(cp->sample_rate), 0});
                rows.append({QStringLiteral("Качество аудио (кбит/сек)"), N((cp->bit_rate ? cp->bit_rate : fmt->bit_rate) / 1000), 0});
                rows.append({QStringLiteral("Длительность(секунд)"), N(fmt->duration > 0 ? fmt->duration / AV_TIME_BASE : 0), 0});
            }
        }
        avformat_close_input(&fmt);
    }
    return rows;
}

QList<TPropertyRow> VideoRows(const QString& path, const QString& ext, QSize frame) {
    QList<TPropertyRow> rows;
    rows.append({QStringLiteral("Ширина:"), N(frame.width()), 0});
    rows.append({QStringLiteral("Высота:"), N(frame.height()), 0});
    if (QStringLiteral(".avi;.mpg;.mpeg;.mpe;").contains(ext + QLatin1Char(';'))) {
        const TAviFigures f = MediaCodecInfo(path);
        rows.append({QStringLiteral("Длительность(секунд)"), f.Duration, 0});
        rows.append({QStringLiteral("Видео кодек"), f.VideoCodec, 0});
        rows.append({QStringLiteral("Качество видео (кбит/сек)"), f.VideoBitRate, 0});
        rows.append({QStringLiteral("FPS (кадров/сек)"), f.FPS, 0});
        rows.append({QStringLiteral("Аудио кодек"), f.AudioCodec, 0});
        rows.append({QStringLiteral("Качество аудио (кбит/сек)"), f.AudioBitRate, 0});
    }
    return rows;
}

namespace {

// Makes a file writable for the life of the object and gives it its own mode back afterwards: the
// file the name holds itself, through its folder's descriptor, never what a link in its place
// points to.
class TWritableFor {
public:
    explicit TWritableFor(const QString& path) {
        const QByteArray bytes = QFile::encodeName(path);
        const int slash = bytes.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
        leaf_ = bytes.mid(slash + 1).toStdString();
        dirFd_ = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ >= 0 && ::fstatat(dirFd_, leaf_.c_str(), &st_, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st_.st_mode)) {
            have_ = true;
            (void)vexlo::platform::SetModeAt(dirFd_, leaf_, (st_.st_mode & 07777) | S_IWUSR, &st_);
        }
    }
    ~TWritableFor() {
        if (have_) (void)vexlo::platform::SetModeAt(dirFd_, leaf_, st_.st_mode & 07777);
        if (dirFd_ >= 0) ::close(dirFd_);
    }
    TWritableFor(const TWritableFor&) = delete;
    TWritableFor& operator=(const TWritableFor&) = delete;

private:
    int dirFd_ = -1;
    std::string leaf_;
    struct stat st_ {};
    bool have_ = false;
};

}  // namespace

QString WriteBackTags(const QString& path, const QString& ext, const QList<TPropertyRow>& rows) {
    if (rows.size() < 6) return {};
    const bool mp3 = ext == QLatin1String(".mp1") || ext == QLatin1String(".mp2") || ext == QLatin1String(".mp3");
    const bool ogg = ext == QLatin1String(".ogg");
    if (!mp3 && !ogg) return {};
    TWritableFor writable(path);
    platform::ListedFile opened;
    const QByteArray local = QByteArray::fromStdString(OpenedMediaName(QFile::encodeName(path).toStdString(), opened));
    bool saved = false;
    if (local.isEmpty()) {
        // Not a regular file now: nothing is written into it.
    } else if (mp3) {
        TagLib::MPEG::File file(local.constData());
        if (file.isValid()) {
            for (TagLib::Tag* t : {static_cast<TagLib::Tag*>(file.ID3v1Tag(true)), static_cast<TagLib::Tag*>(file.ID3v2Tag(true))}) {
                t->setArtist(T(rows[0].value));
                t->setAlbum(T(rows[1].value));
                t->setTitle(T(rows[2].value));
                t->setYear(rows[3].value.left(4).toUInt());
                t->setGenre(T(rows[4].value));
                t->setComment(T(rows[5].value));
            }
            saved = file.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
        }
    } else {
        TagLib::Vorbis::File file(local.constData());
        if (file.isValid() && file.tag()) {
            TagLib::Ogg::XiphComment* c = file.tag();
            const char* keys[6] = {"ARTIST", "ALBUM", "TITLE", "DATE", "GENRE", "COMMENT"};
            for (int i = 0; i < 6; ++i) c->addField(keys[i], T(rows[i].value), true);
            saved = file.save();
        }
    }
    if (!saved) return QStringLiteral("Не удалось записать теги в файл %1.").arg(QFileInfo(path).fileName());
    return {};
}

TForm14::TForm14(const QString& group, const QList<TPropertyRow>& rows, QWidget* parent) : QDialog(parent), rows_(rows) {
    setObjectName(QStringLiteral("Form14"));
    setWindowTitle(QStringLiteral("Свойства"));
    resize(361, 330);
    auto* root = new QVBoxLayout(this);
    auto* box = new QGroupBox(group, this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    auto* boxLayout = new QVBoxLayout(box);
    list_ = new QTreeWidget(box);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("Свойство"), QStringLiteral("Значение")});
    list_->header()->setSectionsClickable(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_->headerItem()->setTextAlignment(1, Qt::AlignRight);
    for (const TPropertyRow& r : rows_) {
        auto* item = new QTreeWidgetItem(list_, {ui::LangText(r.label), r.value});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { EditRow(list_->indexOfTopLevelItem(item)); });
    boxLayout->addWidget(list_);
    root->addWidget(box);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("&Закрыть"), this);
    close->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(ok);
    buttons->addWidget(close);
    root->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        ok_ = true;
        accept();
    });
    connect(close, &QPushButton::clicked, this, [this] {
        ok_ = false;
        reject();
    });
}

void TForm14::EditRow(int row) {
    if (row < 0 || row >= rows_.size() || rows_[row].mode == 0) return;
    const QRect g = frameGeometry();
    QString text = rows_[row].value;
    if (!vexlo::ui::InputText(g.left() + g.width() / 2, g.top() + g.height() / 2,
                              QStringLiteral("Введите новое значение %1").arg(rows_[row].label), text))
        return;
    rows_[row].value = text;
    list_->topLevelItem(row)->setText(1, text);
}

void ShowMediaProperties(TMediaView& view) {
    const QString path = view.Path();
    const QFileInfo fi(path);
    const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix().toLower();
    QList<TPropertyRow> rows;
    QString group;
    const bool sound = view.MediaMode() == kMediaSound;
    if (sound) {
        group = QStringLiteral("Музыка:");
        // The tag writer needs the file: the player lets go of MP3 and Ogg files.
        if (QStringLiteral(".mp1;.mp2;.mp3;.ogg;").contains(ext + QLatin1Char(';'))) view.Release();
        rows = MusicRows(path, ext);
    } else if (view.MediaMode() == kMediaVideo) {
        group = QStringLiteral("Видео:");
        const QSize frame = view.VideoSize();
        if (QStringLiteral(".avi;.mpg;.mpeg;.mpe;").contains(ext + QLatin1Char(';'))) view.Release();
        rows = VideoRows(path, ext, frame);
    } else {
        return;
    }
    TForm14 sheet(group, rows, &view);
    sheet.exec();
    if (sheet.PropertiesOk() && sound) {
        const QString error = WriteBackTags(path, ext, sheet.Rows());
        if (!error.isEmpty()) {
            const QPoint at = view.mapToGlobal(view.rect().center());
            vexlo::ui::BalloonMessage(at.x(), at.y(), error, true);
        }
    }
    if (view.MediaMode() == kMediaNone) view.Reload();
}

}  // namespace vexlo::media
