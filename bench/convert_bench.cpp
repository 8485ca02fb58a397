// convert_to_m4a of a 60-minute merged recording (48 kHz mono, 16-bit) with Debian's FFmpeg.
// The time is FFmpeg's; this only reports it. Usage: convert_bench [minutes] [folder]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/ffmpeg_command.hpp"

namespace fs = std::filesystem;

namespace {

// Speech-like: a few partials with a syllable-rate envelope, plus a little noise.
void write_wav(const fs::path& p, unsigned rate, double minutes) {
    // The frame count is truncated to a whole number. For 60 minutes at 48 kHz it is 172 800 000,
    // so the data size of frames*2, 345 600 000 bytes, still fits the 32-bit header fields.
    const auto frames = static_cast<std::uint32_t>(rate * 60 * minutes);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    // Writes the low byte first, which is the little-endian order the WAV header uses.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    f.write("RIFF", 4);
    // The RIFF size counts the 36 header bytes that follow this field plus the sample data.
    put(36 + frames * 2, 4);
    f.write("WAVEfmt ", 8);
    put(16, 4);
    // These are the PCM format tag 1, one channel, the rate, a byte rate of rate*2, a block align
    // of 2 and 16 bits per sample.
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    f.write("data", 4);
    put(frames * 2, 4);
    // The fixed seed makes every run write the same audio.
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 300);
    // A one-second block is reused, so memory stays small whatever the length; the last block may
    // be shorter.
    std::vector<std::int16_t> block(rate);
    for (std::uint32_t done = 0; done < frames;) {
        std::uint32_t n = std::min<std::uint32_t>(rate, frames - done);
        for (std::uint32_t i = 0; i < n; ++i) {
            double t = static_cast<double>(done + i) / rate;
            // The envelope swells at 4 Hz, the pitch wanders between 110 and 170 Hz at 0.3 Hz, and
            // the partials sit at 1, 3 and 7 times the pitch. The peak of 9700 plus noise stays
            // far inside 16 bits; the clamp only guards noise tails.
            double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
            double pitch = 140 + 30 * std::sin(2 * M_PI * 0.3 * t);
            double v = env * (6000 * std::sin(2 * M_PI * pitch * t) + 2500 * std::sin(2 * M_PI * 3 * pitch * t) +
                              1200 * std::sin(2 * M_PI * 7 * pitch * t)) +
                       noise(rng);
            block[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
        f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 2));
        done += n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tesmors-convert-bench";
    fs::create_directories(dir / "tools");
    const fs::path wav = dir / "merged-recording-bench.wav";

    auto t0 = std::chrono::steady_clock::now();
    write_wav(wav, 48000, minutes);
    auto t1 = std::chrono::steady_clock::now();

    tesmors::library::FfmpegSettings settings;
    settings.tool_dir = dir / "tools";  // empty: Debian's ffmpeg from the search path
    // The callback given to the launcher ignores its three arguments.
    tesmors::library::FfmpegLauncher launcher(settings, [](auto, auto, auto) {});
    // t1 to t2 spans only the conversion, so writing the WAV is timed separately.
    auto r = tesmors::library::convert_to_m4a(launcher, wav.string(), "bench.m4a");
    auto t2 = std::chrono::steady_clock::now();

    int status = 0;
    if (!r) {
        std::fprintf(stderr, "conversion failed: %s\n", r.error().text.c_str());
        status = 1;
    } else {
        auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
        std::printf("%.0f min WAV: %.1f MB written in %.1f s; convert_to_m4a %.1f s (%.0fx real time); M4A %.1f MB\n",
                    minutes, static_cast<double>(fs::file_size(wav)) / 1e6, secs(t1 - t0), secs(t2 - t1),
                    minutes * 60 / secs(t2 - t1), static_cast<double>(fs::file_size(dir / "bench.m4a")) / 1e6);
    }
    // The whole folder, with the WAV, the M4A and the tools subfolder, is removed whether the
    // conversion worked or not.
    fs::remove_all(dir);
    return status;
}
