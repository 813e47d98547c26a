// Writes the alarm tone the station sounds while an alarm waits for 确认: one second of a two-tone
// chirp (high, low) and a pause, 16-bit PCM mono, which the station loops. Run at build time, so the
// tone is made from this text rather than kept as a binary in the tree.
//
//     alarm-tone OUT.wav
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
// Two tones a small PC speaker gives well, far enough apart to be heard as a call, not a hum.
constexpr double kHighHz = 1100;
constexpr double kLowHz = 740;
constexpr double kToneSeconds = 0.2;
constexpr double kPauseSeconds = 0.6;
// Loud enough to be heard over the plant, below full scale so that no sample clips in resampling.
constexpr double kLevel = 0.7;
// Raised-cosine edges: a tone that starts or stops at full level clicks.
constexpr double kEdgeSeconds = 0.008;

void appendTone(std::vector<std::int16_t>& samples, double hz) {
    const int count = static_cast<int>(kToneSeconds * kRate);
    const int edge = static_cast<int>(kEdgeSeconds * kRate);
    for (int i = 0; i < count; ++i) {
        double gain = 1;
        if (i < edge)
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * i / edge);
        else if (i >= count - edge)
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (count - 1 - i) / edge);
        const double value = kLevel * gain * std::sin(2 * std::numbers::pi * hz * i / kRate);
        samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
    }
}

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string wav(const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2);  // bytes a second
    put16(out, 2);          // bytes a frame
    put16(out, 16);         // bits a sample
    out += "data";
    put32(out, dataBytes);
    for (std::int16_t s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

int usage(std::FILE* to, int status) {
    std::fputs("usage: alarm-tone OUT.wav\nWrites the station's alarm tone (16-bit PCM mono WAV).\n", to);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return usage(stdout, 0);
    if (argc != 2 || argv[1][0] == '-')
        return usage(stderr, 2);

    std::vector<std::int16_t> samples;
    appendTone(samples, kHighHz);
    appendTone(samples, kLowHz);
    samples.resize(samples.size() + static_cast<std::size_t>(kPauseSeconds * kRate), 0);
    const std::string bytes = wav(samples);

    std::FILE* out = std::fopen(argv[1], "wb");
    bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out)
        written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "alarm-tone: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
