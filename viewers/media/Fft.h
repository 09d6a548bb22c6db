// A radix-2 FFT for the spectrum display.
#pragma once

#include <complex>
#include <vector>

namespace vexlo::media {

// In-place transform; the size must be a power of two.
void Fft(std::vector<std::complex<double>>& data);

// Magnitudes of the first n/2 bins of n samples (values -1..1) under a Hann window, scaled so a
// full-scale sine gives about 1 in its bin.
std::vector<float> SpectrumMagnitudes(const std::vector<double>& samples);

}  // namespace vexlo::media
