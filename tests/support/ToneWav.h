#pragma once
// A short sound for the tests that open a player: 0.2 s of a 440 Hz tone, 8 kHz mono 16-bit PCM,
// as the bytes of a WAV file.

#include <cmath>
#include <cstdint>
#include <string>

namespace vexlo::test {

inline std::string ToneWav() {
    const int rate = 8000, samples = rate / 5;
    std::string data;
    for (int i = 0; i < samples; ++i) {
        const auto v = int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate));
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    const auto u32 = [](uint32_t x) { return std::string{char(x), char(x >> 8), char(x >> 16), char(x >> 24)}; };
    const auto u16 = [](uint16_t x) { return std::string{char(x), char(x >> 8)}; };
    return "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) +
           u16(2) + u16(16) + "data" + u32(uint32_t(data.size())) + data;
}

}  // namespace vexlo::test
