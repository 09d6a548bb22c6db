/*
 * Runs PCM samples in place through a chain of peaking filters, where each band takes the output
 * of the one before. Setup has to come first, since until then no band is active and samples pass
 * unchanged; SetGain then redesigns a single band. Both Process forms feed Run on the 16-bit
 * scale, and Run keeps filter memory per channel, so samples must come in playing order and Reset
 * belongs between unrelated sounds.
 */
#include "viewers/media/Equalizer.h"

#include <algorithm>
#include <cmath>

namespace vexlo::media {

void TPeakingBand::Design(double rate, double centre, double semitones, double gainDb) {
    // At 44100 Hz the limit is 19845 Hz, so a 16000 Hz centre stays; at 22050 Hz it is 9922.5 Hz
    // and the same band drops out.
    active = rate > 0 && centre > 0 && centre < 0.45 * rate;
    if (!active) return;
    // The response at the centre is A squared: 6 dB gives A of about 1.41 and a peak of about 2.
    // At 0 dB the b and a coefficients match and the band changes nothing.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2 * M_PI * centre / rate;
    const double octaves = semitones / 12.0;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
    const double a0 = 1 + alpha / A;
    b0 = (1 + alpha * A) / a0;
    b1 = (-2 * std::cos(w0)) / a0;
    b2 = (1 - alpha * A) / a0;
    a1 = (-2 * std::cos(w0)) / a0;
    a2 = (1 - alpha / A) / a0;
}

void TEqualizer::Setup(int rate, const std::array<int, kBands>& centres, double bandwidthSemitones) {
    rate_ = rate;
    centres_ = centres;
    bandwidth_ = bandwidthSemitones;
    for (int i = 0; i < kBands; ++i) {
        gains_[i] = 0;
        bands_[i] = TPeakingBand{};
        bands_[i].Design(rate_, centres_[i], bandwidth_, 0);
    }
}

void TEqualizer::SetGain(int band, double gainDb) {
    if (band < 0 || band >= kBands) return;
    gains_[band] = gainDb;
    TPeakingBand keep = bands_[band];
    bands_[band].Design(rate_, centres_[band], bandwidth_, gainDb);
    // The filter memory carries over so a gain change does not click.
    std::copy(std::begin(keep.x1), std::end(keep.x1), bands_[band].x1);
    std::copy(std::begin(keep.x2), std::end(keep.x2), bands_[band].x2);
    std::copy(std::begin(keep.y1), std::end(keep.y1), bands_[band].y1);
    std::copy(std::begin(keep.y2), std::end(keep.y2), bands_[band].y2);
}

void TEqualizer::Reset() {
    for (auto& b : bands_)
        for (int c = 0; c < 2; ++c) b.x1[c] = b.x2[c] = b.y1[c] = b.y2[c] = 0;
}

double TEqualizer::Run(double x, int ch) {
    for (auto& b : bands_) {
        if (!b.active) continue;
        const double y = b.b0 * x + b.b1 * b.x1[ch] + b.b2 * b.x2[ch] - b.a1 * b.y1[ch] - b.a2 * b.y2[ch];
        b.x2[ch] = b.x1[ch];
        b.x1[ch] = x;
        b.y2[ch] = b.y1[ch];
        b.y1[ch] = y;
        x = y;
    }
    return x;
}

void TEqualizer::Process(std::int16_t* s, std::int64_t frames, int channels) {
    channels = std::clamp(channels, 1, 2);
    for (std::int64_t i = 0; i < frames * channels; ++i) {
        const double y = Run(s[i], int(i % channels));
        s[i] = static_cast<std::int16_t>(std::clamp(std::lround(y), -32768L, 32767L));
    }
}

void TEqualizer::Process(std::uint8_t* s, std::int64_t frames, int channels) {
    channels = std::clamp(channels, 1, 2);
    for (std::int64_t i = 0; i < frames * channels; ++i) {
        // The unsigned midpoint 128 becomes 0 and 255 becomes 32512; the way back undoes both
        // steps.
        const double y = Run((int(s[i]) - 128) * 256.0, int(i % channels)) / 256.0;
        s[i] = static_cast<std::uint8_t>(std::clamp(std::lround(y) + 128, 0L, 255L));
    }
}

}  // namespace vexlo::media
