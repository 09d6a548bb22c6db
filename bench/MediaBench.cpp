// Media benchmarks.
//   bench_MediaBench decode [minutes] [folder]: decodes an MP3 of that length (default 60, made once
//     in the folder, default $TMPDIR/vexlo-media-bench) to WAV with the audio engine's decode mode and
//     with `ffmpeg -f wav`; prints both wall times, both memory peaks and the ratio.
//   bench_MediaBench tick [frames]: the cost of one player-display tick (wave and FFT data from a
//     playing engine on the null sink, one Draw) for every display mode.
//   bench_MediaBench probe [runs] [folder]: a video's probe as the media view runs it (its own
//     process), in this process, and `ffprobe` on the same file, medians of `runs` (default 9), with
//     the ratios; then a video of 60,000 tags left after a second and the next video's probe: how
//     long the left probe's work took to go and how long the next one took to answer.
#include "viewers/media/AudioEngine.h"
#include "viewers/media/DisplayRender.h"
#include "viewers/media/VideoProbes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <vector>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vexlo::media;

namespace {

int Run(const std::vector<std::string>& args, long* peakKb = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (peakKb) *peakKb = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int Decode(int minutes, fs::path folder) {
    fs::create_directories(folder);
    const fs::path mp3 = folder / ("long-" + std::to_string(minutes) + ".mp3");
    if (!fs::exists(mp3)) {
        std::printf("making %s ...\n", mp3.c_str());
        const std::string src = "sine=frequency=440:duration=" + std::to_string(minutes * 60);
        if (Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "libmp3lame",
                 "-b:a", "128k", mp3.string()}) != 0)
            return 1;
    }
    const fs::path ours = folder / "ours.wav";
    const fs::path theirs = folder / "theirs.wav";
    auto t0 = Clock::now();
    {
        TAudioEngine engine;
        engine.SetDecodeTarget(true, QString::fromStdString(ours.string()));
        engine.Play(QString::fromStdString(mp3.string()));
    }
    auto t1 = Clock::now();
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    long peerPeak = 0;
    auto t2 = Clock::now();
    Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", mp3.string(), "-f", "wav", theirs.string()}, &peerPeak);
    auto t3 = Clock::now();
    std::printf("decode %d min MP3 to WAV: vexlo %.2f s (peak %ld KB, whole process), ffmpeg %.2f s (peak %ld KB); ratio %.2f\n",
                minutes, Seconds(t0, t1), self.ru_maxrss, Seconds(t2, t3), peerPeak, Seconds(t0, t1) / Seconds(t2, t3));
    std::printf("sizes: vexlo %llu bytes, ffmpeg %llu bytes\n", (unsigned long long)fs::file_size(ours),
                (unsigned long long)fs::file_size(theirs));
    fs::remove(ours);
    fs::remove(theirs);
    return 0;
}

int Tick(int frames) {
    const fs::path folder = fs::temp_directory_path() / "vexlo-media-bench";
    fs::create_directories(folder);
    const fs::path wav = folder / "tick.wav";
    if (!fs::exists(wav) && Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=1000:duration=30", "-ac", "2", wav.string()}) != 0)
        return 1;
    TNullAudioOutput* sink = nullptr;
    SetAudioOutputFactory([&] {
        auto out = std::make_unique<TNullAudioOutput>();
        sink = out.get();
        return out;
    });
    TAudioEngine engine;
    engine.Play(QString::fromStdString(wav.string()));
    TDisplayRender render;
    QImage target(127, 70, QImage::Format_RGB32);
    TWaveData wave;
    TFftData fft;
    for (int mode = -1; mode <= 7; ++mode) {
        double total = 0;
        for (int i = 0; i < frames; ++i) {
            sink->Advance(100);
            auto t0 = Clock::now();
            engine.GetFFTData(fft);
            engine.GetWaveData(wave);
            render.Draw(&target, wave, fft, 0, mode);
            total += Seconds(t0, Clock::now());
        }
        std::printf("display tick, mode %2d: %.1f us per tick (of a 100000 us timer period)\n", mode, total / frames * 1e6);
    }
    return 0;
}

}  // namespace

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string SyncSafe(std::uint32_t n) {
    return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

int Probe(int runs, fs::path folder) {
    // The probe process built beside the program (this bench links the media code itself).
    SetProbeProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../vexlo-probe"));
    fs::create_directories(folder);
    const fs::path mp4 = folder / "clip.mp4", mkv = folder / "clip.mkv", tags = folder / "tags60k.mkv";
    for (const fs::path& f : {mp4, mkv})
        if (!fs::exists(f) && Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=640x360:rate=25:duration=10", "-c:v", "mpeg4", f.string()}) != 0)
            return 1;
    if (!fs::exists(tags)) {
        std::string frames;
        for (int i = 0; i < 60000; ++i) {
            const std::string body = "\x03k" + std::to_string(100000 + i) + std::string(1, '\0') + "v" + std::to_string(i);
            frames += "TXXX" + SyncSafe(std::uint32_t(body.size())) + std::string(2, '\0') + body;
        }
        std::ifstream in(mkv, std::ios::binary);
        std::ofstream out(tags, std::ios::binary);
        out << std::string("ID3\x04\x00\x00", 6) << SyncSafe(std::uint32_t(frames.size())) << frames << in.rdbuf();
    }
    for (const fs::path& f : {mp4, mkv}) {
        std::vector<double> child, here, peer;
        for (int i = 0; i < runs; ++i) {
            auto t0 = Clock::now();
            TVideoProbe answer;
            ProbeVideoInChild(QString::fromStdString(f.string()), &answer);
            auto t1 = Clock::now();
            ProbeVideo(QString::fromStdString(f.string()));
            auto t2 = Clock::now();
            Run({"ffprobe", "-loglevel", "quiet", f.string()});
            auto t3 = Clock::now();
            child.push_back(Seconds(t0, t1) * 1000);
            here.push_back(Seconds(t1, t2) * 1000);
            peer.push_back(Seconds(t2, t3) * 1000);
        }
        std::printf("%s: probe process %.1f ms, in this process %.1f ms, ffprobe %.1f ms; process/ffprobe %.2f, process/here %.2f\n",
                    f.filename().c_str(), Median(child), Median(here), Median(peer), Median(child) / Median(peer),
                    Median(child) / Median(here));
    }
    QObject receiver;
    bool answered = false;
    auto left = RequestProbe(QString::fromStdString(tags.string()), &receiver, [](TVideoProbe) {});
    for (auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto t0 = Clock::now();
    CancelProbe(left);
    auto next = RequestProbe(QString::fromStdString(mp4.string()), &receiver, [&](TVideoProbe) { answered = true; });
    while (!answered && Seconds(t0, Clock::now()) < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("tags60k.mkv left after 1 s: the next video's probe answered after %.1f ms\n", Seconds(t0, Clock::now()) * 1000);
    return 0;
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "decode";
    if (what == "decode")
        return Decode(argc > 2 ? std::atoi(argv[2]) : 60,
                      argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "vexlo-media-bench");
    if (what == "tick") return Tick(argc > 2 ? std::atoi(argv[2]) : 200);
    if (what == "probe")
        return Probe(argc > 2 ? std::atoi(argv[2]) : 9, argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "vexlo-media-bench");
    std::fprintf(stderr, "usage: %s decode [minutes] [folder] | tick [frames] | probe [runs] [folder]\n", argv[0]);
    return 2;
}
