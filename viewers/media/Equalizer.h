// The player's ten-band equaliser: peaking biquads (the cookbook form), bandwidth in semitones.
// Bands whose centre lies at or above 0.45 of the sample rate are left out (their filters would be
// unstable); results saturate at the 16-bit limits instead of wrapping.
#pragma once

#include <array>
#include <cstdint>

namespace vexlo::media {

struct TPeakingBand {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool active = false;
    // Per channel filter memory.
    double x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
    void Design(double rate, double centre, double bandwidthSemitones, double gainDb);
};

class TEqualizer {
public:
    static constexpr int kBands = 10;
    void Setup(int rate, const std::array<int, kBands>& centres, double bandwidthSemitones);
    void SetGain(int band, double gainDb);
    double Gain(int band) const { return gains_[band]; }
    bool BandActive(int band) const { return bands_[band].active; }
    // Filters interleaved 16-bit frames in place (1 or 2 channels).
    void Process(std::int16_t* samples, std::int64_t frames, int channels);
    // The same for 8-bit unsigned samples.
    void Process(std::uint8_t* samples, std::int64_t frames, int channels);
    void Reset();

private:
    double Run(double x, int ch);
    std::array<TPeakingBand, kBands> bands_{};
    std::array<int, kBands> centres_{};
    std::array<double, kBands> gains_{};
    double bandwidth_ = 3.0;
    int rate_ = 0;
};

}  // namespace vexlo::media
