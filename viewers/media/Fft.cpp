/*
 * Turns a block of samples into a magnitude spectrum: SpectrumMagnitudes windows the samples, has
 * Fft transform them in place and scales the lower half of the bins.
 */
#include "viewers/media/Fft.h"

#include <cmath>
#include <utility>

namespace vexlo::media {

void Fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order by counting j upwards from the top bit: for n = 8, j
    // runs 4, 2, 6, 1 and so on. Testing i < j swaps each pair once, not back again.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins transforms of len / 2 into ones of len; a size that is no power of two would index
    // past the end.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * M_PI / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

std::vector<float> SpectrumMagnitudes(const std::vector<double>& samples) {
    const std::size_t n = samples.size();
    std::vector<std::complex<double>> a(n);
    double windowSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        windowSum += w;
        a[i] = samples[i] * w;
    }
    Fft(a);
    std::vector<float> out(n / 2);
    // The window halves a sine's energy-free sum evenly between two mirrored bins, hence the
    // factor 2 over windowSum.
    for (std::size_t k = 0; k < n / 2; ++k) out[k] = float(std::abs(a[k]) * 2 / (windowSum > 0 ? windowSum : 1));
    return out;
}

}  // namespace vexlo::media
