// Thumbnail view: cold and warm fill of a folder of 12-megapixel JPEGs against
// gdk-pixbuf-thumbnailer (or ImageMagick's -thumbnail) on the same files, the longest stall of the
// interface thread while the view fills, and cache lookups at 100,000 lines.
// Usage: bench_ThumbnailBench [count] [fixture-folder]
// The fixtures (count hard links to ten distinct 4000x3000 JPEGs; every name is decoded on its
// own) are made once in the folder (default $TMPDIR/vexlo-thumbs-bench) and kept.
#include "shell/VexloM.h"
#include "shell/ViewerLinks.h"
#include "viewers/pictures/PictureServices.h"
#include "viewers/pictures/ThumbCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>
#include <memory>

using namespace vexlo::ui;

namespace {

bool Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

void MakeFixtures(const QString& folder, int count) {
    QDir().mkpath(folder + QStringLiteral("/src"));
    QDir().mkpath(folder + QStringLiteral("/pics"));
    for (int i = 0; i < 10; ++i) {
        const QString src = folder + QStringLiteral("/src/s%1.jpg").arg(i);
        if (!QFile::exists(src))
            Run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("4000x3000"), QStringLiteral("plasma:fractal"),
                                            QStringLiteral("-seed"), QString::number(i + 1), QStringLiteral("-quality"),
                                            QStringLiteral("90"), src});
    }
    for (int i = 0; i < count; ++i) {
        const QString name = folder + QStringLiteral("/pics/p%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        if (!QFile::exists(name)) ::link(QFile::encodeName(folder + QStringLiteral("/src/s%1.jpg").arg(i % 10)).constData(), QFile::encodeName(name).constData());
    }
}

struct Fill {
    double seconds = 0;
    double stallMs = 0;
    double switchOnMs = 0;
    int64_t decoded = 0;
};

// One window, the thumbnail view switched on, until every tile is in; a 5 ms probe timer measures
// the longest time the interface thread did not get to it.
Fill FillOnce(const QString& pics, const QString& home) {
    qputenv("VEXLO_HOME", QFile::encodeName(home));
    Fill r;
    auto form = std::make_unique<TForm1>();
    TPictureViewers& pv = InstallPictureViewers(*form);
    form->resize(1200, 720);
    form->show();
    form->FormShow({QStringLiteral("vexlo"), pics, pics});
    QElapsedTimer clock, gap;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        r.stallMs = std::max(r.stallMs, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    clock.start();
    pv.Thumbnails().SwitchOn(1);  // includes the panel's re-read
    r.switchOnMs = double(clock.nsecsElapsed()) / 1e6;
    gap.start();
    probe.start();
    pv.Thumbnails().WaitIdle();
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    probe.stop();
    r.decoded = pv.Thumbnails().PicturesDecoded();
    form->close();
    form.reset();
    RemovePictureViewers();
    return r;
}

double PeerSeconds(const QString& pics, int workers, QString* name) {
    QTemporaryDir out;
    const QStringList files = QDir(pics).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    const bool gdk = !QStandardPaths::findExecutable(QStringLiteral("gdk-pixbuf-thumbnailer")).isEmpty();
    *name = gdk ? QStringLiteral("gdk-pixbuf-thumbnailer -s 128") : QStringLiteral("convert -thumbnail 128x128");
    QElapsedTimer clock;
    clock.start();
    // The same number of files at once as our decoding workers.
    QList<QProcess*> running;
    int next = 0;
    while (next < files.size() || !running.isEmpty()) {
        while (running.size() < workers && next < files.size()) {
            auto* p = new QProcess;
            const QString in = pics + QLatin1Char('/') + files[next];
            const QString png = out.path() + QStringLiteral("/%1.png").arg(next);
            if (gdk) p->start(QStringLiteral("gdk-pixbuf-thumbnailer"), {QStringLiteral("-s"), QStringLiteral("128"), in, png});
            else p->start(QStringLiteral("convert"), {in, QStringLiteral("-thumbnail"), QStringLiteral("128x128"), png});
            running.append(p);
            ++next;
        }
        running.first()->waitForFinished(-1);
        delete running.takeFirst();
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

void Lookups(int lines) {
    QTemporaryDir dir;
    TThumbCache cache(dir.path() + QLatin1Char('/'));
    cache.Open();
    QImage tile(128, 128, QImage::Format_RGB32);
    tile.fill(Qt::gray);
    const QByteArray jpeg = TThumbCache::EncodeTile(tile);
    for (int i = 0; i < lines; ++i) cache.Add("/home/user/Pictures/holiday/IMG_" + QByteArray::number(i) + ".JPG", 1000 + i, jpeg);
    cache.Close();
    QElapsedTimer open;
    open.start();
    cache.Open();
    const double openMs = double(open.nsecsElapsed()) / 1e6;
    QElapsedTimer clock;
    clock.start();
    int64_t found = 0;
    for (int i = 0; i < lines; ++i) found += cache.Find("/home/user/Pictures/holiday/IMG_" + QByteArray::number(i) + ".JPG", 1000 + i) >= 0;
    const double us = double(clock.nsecsElapsed()) / 1e3 / lines;
    std::printf("cache of %d lines: load %.1f ms, lookup %.3f us each (%lld found)\n", lines, openMs, us, (long long)found);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VEXLO_SAFE", "1");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath() + QStringLiteral("/vexlo-thumbs-bench");
    MakeFixtures(folder, count);
    const QString pics = folder + QStringLiteral("/pics");
    QTemporaryDir home;
    const Fill cold = FillOnce(pics, home.path());
    const Fill warm = FillOnce(pics, home.path());
    QString peer;
    const int workers = std::max(1, std::min(4, QThread::idealThreadCount() / 2));
    const double peerSeconds = PeerSeconds(pics, workers, &peer);
    std::printf("%d JPEGs of 12 Mpx, %d decoding workers\n", count, workers);
    std::printf("cold fill: %.2f s (%lld decoded), switch-on with the panel's re-read %.0f ms, then longest stall %.1f ms\n",
                cold.seconds, (long long)cold.decoded, cold.switchOnMs, cold.stallMs);
    std::printf("warm fill: %.2f s (%lld decoded), switch-on with the panel's re-read %.0f ms, then longest stall %.1f ms\n",
                warm.seconds, (long long)warm.decoded, warm.switchOnMs, warm.stallMs);
    std::printf("%s, %d at once: %.2f s\n", peer.toUtf8().constData(), workers, peerSeconds);
    std::printf("ratio cold/peer %.2f, warm/peer %.3f\n", cold.seconds / peerSeconds, warm.seconds / peerSeconds);
    Lookups(100000);
    return 0;
}
