// Media benchmarks.
//   bench_MediaBench decode [minutes] [folder]: decodes an MP3 of that length (default 60, made once
//     in the folder, default $TMPDIR/vexlo-media-bench) to WAV with the audio engine's decode mode and
//     with `ffmpeg -f wav`; prints both wall times, both memory peaks and the ratio.
//   bench_MediaBench tick [frames]: the cost of one player-display tick (wave and FFT data from a
//     playing engine on the null sink, one Draw) for every display mode.
#include "viewers/media/AudioEngine.h"
#include "viewers/media/DisplayRender.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "decode";
    if (what == "decode")
        return Decode(argc > 2 ? std::atoi(argv[2]) : 60,
                      argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "vexlo-media-bench");
    if (what == "tick") return Tick(argc > 2 ? std::atoi(argv[2]) : 200);
    std::fprintf(stderr, "usage: %s decode [minutes] [folder] | tick [frames]\n", argv[0]);
    return 2;
}
