// Merge of a long meeting: the streaming merge next to the whole-track steps, `sox -m` and a
// plain single-pass C++ floor (read, mix, write). Each run is a child process, so its CPU
// time and peak RSS are its own; runs are interleaved so page-cache and machine state are
// shared fairly.
//
//   merge_bench [--minutes 60] [--runs 3] [--dir /tmp/tesmors-merge-bench]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library/commands.hpp"
#include "library/merge.hpp"
#include "library/wav_reader.hpp"

namespace fs = std::filesystem;
using namespace tesmors::library;

namespace {

// Writes the low byte first, matching WAV's little-endian fields.
void put16(std::FILE* f, std::uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, std::uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    std::fwrite(b, 1, 4, f);
}
// Writes a 44-byte PCM header. data is the byte count of the samples, and the RIFF size is 36 plus
// that count.
void header(std::FILE* f, std::uint16_t ch, std::uint32_t rate, std::uint32_t data) {
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, ch);
    put32(f, rate);
    // The byte rate is rate*ch*2 and the block align is ch*2, since every sample takes two bytes.
    put32(f, rate * ch * 2);
    put16(f, static_cast<std::uint16_t>(ch * 2));
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, data);
}

// Speech-like test audio: a wandering tone with noise, as 16-bit PCM.
void make_track(const fs::path& p, std::uint16_t ch, std::uint32_t rate, double seconds, double level, unsigned seed) {
    // Existing fixtures are reused across runs. The data goes to a .part file that is renamed only
    // when complete, so an interrupted write never leaves a short file that this check would
    // accept.
    if (fs::exists(p)) return;
    std::printf("writing %s\n", p.c_str());
    std::uint64_t frames = static_cast<std::uint64_t>(seconds * rate);
    std::FILE* f = std::fopen((p.string() + ".part").c_str(), "wb");
    // For 60 minutes of 48 kHz stereo the data is 172 800 000 frames * 4 bytes = 691 200 000
    // bytes, which fits 32 bits.
    header(f, ch, rate, static_cast<std::uint32_t>(frames * ch * 2));
    std::uint32_t st = seed;
    std::vector<std::int16_t> buf;
    for (std::uint64_t i = 0; i < frames;) {
        buf.clear();
        // The buffer is filled in chunks of up to 65536 frames, so memory stays bounded for any
        // length.
        for (int k = 0; k < 65536 && i < frames; ++k, ++i)
            for (int c = 0; c < ch; ++c) {
                // A linear congruential generator seeded per track makes the tracks differ yet
                // repeat across runs. Its top 24 bits are scaled to [-1, 1).
                st = st * 1664525u + 1013904223u;
                double noise = (static_cast<double>(st >> 8) / (1 << 24)) * 2 - 1;
                // The tone's frequency drifts slowly, and the channel index shifts its phase. The
                // peak is level*(0.7+0.3), at most 0.5 here, so the 16-bit values never overflow.
                double x = level * (0.7 * std::sin(i * (0.03 + 0.01 * std::sin(i * 1e-5)) + c) + 0.3 * noise);
                buf.push_back(static_cast<std::int16_t>(std::lround(x * 32767)));
            }
        std::fwrite(buf.data(), 2, buf.size(), f);
    }
    std::fclose(f);
    fs::rename(p.string() + ".part", p);
}

// The steps decoded whole in memory (what the streaming merge reproduces byte for byte).
int whole_track_merge(const fs::path& mic_p, const fs::path& sys_p, const fs::path& out_p) {
    // Decodes both tracks fully, turns each to mono, resamples the system track to the
    // microphone's rate when the rates differ, normalizes each and mixes them. Holding whole
    // tracks in memory is what its RSS shows.
    auto mic_r = WavReader::open(mic_p);
    auto sys_r = WavReader::open(sys_p);
    if (!mic_r || !sys_r) return 1;
    auto mic_i = decode_wav_samples(*mic_r);
    auto sys_i = decode_wav_samples(*sys_r);
    auto mic = convert_to_mono(*mic_i, mic_r->format().channels);
    auto sys = convert_to_mono(*sys_i, sys_r->format().channels);
    std::uint32_t rate = mic_r->format().sample_rate;
    // The ratio is the microphone rate over the system rate, e.g. 44100 / 48000 = 0.91875 in the
    // resampling scenario.
    if (rate != sys_r->format().sample_rate)
        sys = resample_audio(sys, static_cast<double>(rate) / sys_r->format().sample_rate);
    auto mic_n = normalize_audio(mic, kNormalizeTarget);
    auto sys_n = normalize_audio(sys, kNormalizeTarget);
    // The mix stops at the shorter track.
    std::size_t n = std::min(mic_n.size(), sys_n.size());
    std::FILE* f = std::fopen(out_p.c_str(), "wb");
    header(f, 1, rate, static_cast<std::uint32_t>(2 * n));
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = dsp::mix_sample(mic_n[i], sys_n[i]);
    std::fwrite(out.data(), 2, n, f);
    return std::fclose(f) == 0 ? 0 : 1;
}

// The least any merge must do: read both tracks once, mix, write. No peaks, no resampling.
int floor_merge(const fs::path& mic_p, const fs::path& sys_p, const fs::path& out_p) {
    // Assumes the layout make_track writes: a 44-byte header, a 16-bit stereo microphone track and
    // a 16-bit mono system track.
    std::FILE* m = std::fopen(mic_p.c_str(), "rb");
    std::FILE* s = std::fopen(sys_p.c_str(), "rb");
    std::FILE* o = std::fopen(out_p.c_str(), "wb");
    if (!m || !s || !o) return 1;
    std::fseek(m, 44, SEEK_SET);
    std::fseek(s, 44, SEEK_SET);
    // A header with data size 0 is written first and rewritten at the end, once the total is
    // known.
    header(o, 1, 48000, 0);
    constexpr std::size_t B = 65536;
    std::vector<std::int16_t> mb(2 * B), sb(B), ob(B);
    std::uint64_t total = 0;
    for (;;) {
        // Microphone frames are 4 bytes (two samples) and system frames are 2 bytes. n is the
        // shorter of the two reads, so output ends with the shorter track.
        std::size_t fm = std::fread(mb.data(), 4, B, m);
        std::size_t fsys = std::fread(sb.data(), 2, B, s);
        std::size_t n = std::min(fm, fsys);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            // The two channels are averaged and scaled to [-1, 1). They are then mixed 0.7/0.3,
            // the same weights the sox command uses, and clamped before scaling back to 16 bits.
            float mic = (mb[2 * i] + mb[2 * i + 1]) * (0.5f / 32768.0f);
            float v = 0.7f * mic + 0.3f * (sb[i] / 32768.0f);
            ob[i] = static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        }
        std::fwrite(ob.data(), 2, n, o);
        total += n;
    }
    std::fseek(o, 0, SEEK_SET);
    header(o, 1, 48000, static_cast<std::uint32_t>(2 * total));
    std::fclose(m);
    std::fclose(s);
    return std::fclose(o) == 0 ? 0 : 1;
}

struct Sample {
    double wall, cpu, sys, rss_mb;
};

// Each body runs in a forked child, so the rusage from wait4 covers only that run. stdout is
// flushed first so buffered text is not duplicated in the child, and _Exit ends the child without
// destructors. ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. Wall time includes the
// fork and the wait.
Sample measure(const std::function<int()>& body) {
    std::fflush(stdout);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::_Exit(body());
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "a run failed (status %d)\n", status);
    double sys = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + sys;
    return {wall, cpu, sys, ru.ru_maxrss / 1024.0};
}

// Wraps the path in single quotes for the shell command line.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads the file to the end, pulling it into the page cache before the timed runs.
void warm(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {}
}

// Compares the sizes first, then 1 MiB chunks. Any difference in chunk length or content returns
// false.
bool same_bytes(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
    }
    return true;
}

// Takes the upper middle element for even counts; for example, 4 values give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 60;
    int runs = 3;
    fs::path dir = "/tmp/tesmors-merge-bench";
    // Options are read in flag-value pairs. Unknown flags are skipped with their value, and a
    // trailing lone argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--minutes")
            minutes = std::stod(argv[i + 1]);
        else if (a == "--runs")
            runs = std::stoi(argv[i + 1]);
        else if (a == "--dir")
            dir = argv[i + 1];
    }
    fs::create_directories(dir);
    const double secs = minutes * 60;
    // The tag keeps fixtures of different lengths apart. Fractional minutes are truncated, e.g.
    // 0.5 gives "0min".
    const std::string tag = std::to_string(static_cast<int>(minutes)) + "min";
    const fs::path mic48 = dir / ("mic48-" + tag + ".wav"), mic44 = dir / ("mic44-" + tag + ".wav"),
                   sys48 = dir / ("sys48-" + tag + ".wav");
    make_track(mic48, 2, 48000, secs, 0.5, 1);
    make_track(mic44, 2, 44100, secs, 0.5, 2);
    make_track(sys48, 1, 48000, secs, 0.3, 3);

    struct Scenario {
        const char* name;
        fs::path mic, sys;
        std::uint32_t mic_rate;
    } scenarios[] = {
        {"mic 48 kHz stereo + system 48 kHz mono", mic48, sys48, 48000},
        {"mic 44.1 kHz stereo + system 48 kHz mono (resampling)", mic44, sys48, 44100},
    };
    const fs::path work = dir / "work";
    fs::create_directories(work);
    // A fixed stamp gives both links and the merged output one shared name suffix. The streaming
    // merge writes its result to merged, which is renamed after its first run.
    const std::string stamp = "2025-01-31T14-05-09-123Z";
    const fs::path mic_link = work / ("mic-recording-" + stamp + ".wav"),
                   sys_link = work / ("sys-recording-" + stamp + ".wav"),
                   merged = work / ("merged-recording-" + stamp + ".wav");

    // Both sources are warmed before each scenario, so no contender pays the first read from disk.
    for (const auto& sc : scenarios) {
        warm(sc.mic);
        warm(sc.sys);
        // The merge deletes its sources: it gets hard links, the fixtures stay.
        auto prepare = [&] {
            std::error_code ec;
            fs::remove(mic_link, ec);
            fs::remove(sys_link, ec);
            fs::remove(merged, ec);
            fs::create_hard_link(sc.mic, mic_link);
            fs::create_hard_link(sc.sys, sys_link);
        };
        const std::string rate = std::to_string(sc.mic_rate);
        // Each input is turned to mono and normalized in a nested sox pipe. The system track is
        // resampled to the microphone rate only when the rates differ, and the two are mixed with
        // weights 0.7 and 0.3.
        const std::string sox = "sox -m -v 0.7 \"|sox " + q(sc.mic) + " -p channels 1 norm -0.915\" -v 0.3 \"|sox " +
                                q(sc.sys) + " -p channels 1 " + (sc.mic_rate != 48000 ? "rate -q " + rate + " " : "") +
                                "norm -0.915\" -b 16 " + q(work / "sox.wav");
        struct Contender {
            const char* name;
            std::function<int()> body;
        } contenders[] = {
            {"merge_audio_files (streaming)",
             [&] { return tesmors::commands::merge_audio_files(mic_link.string(), sys_link.string()) ? 0 : 1; }},
            {"whole-track steps (in memory)", [&] { return whole_track_merge(sc.mic, sc.sys, work / "whole.wav"); }},
            {"sox -m (channels, rate -q, norm)", [&] { return std::system(sox.c_str()) == 0 ? 0 : 1; }},
            {"single-pass floor (read, mix, write)", [&] { return floor_merge(sc.mic, sc.sys, work / "floor.wav"); }},
        };
        std::map<std::string, std::vector<Sample>> results;
        // Each run goes through every contender in turn, so the contenders' runs alternate instead
        // of being grouped.
        for (int r = 0; r < runs; ++r)
            for (std::size_t k = 0; k < std::size(contenders); ++k) {
                // The links are rebuilt before every streaming run, because each run consumes its
                // sources.
                if (k == 0) prepare();
                results[contenders[k].name].push_back(measure(contenders[k].body));
                // Only the first streaming output is kept for the byte comparison; later ones are
                // removed by prepare.
                if (k == 0 && r == 0) fs::rename(merged, work / "streaming.wav");
            }
        std::printf("\n%s, %.0f min, %d runs (median wall, median CPU, max peak RSS)\n", sc.name, minutes, runs);
        // The streaming contender is the baseline. The ratios divide by its median wall time, its
        // median CPU time and its largest peak RSS.
        const auto& base = results[contenders[0].name];
        double bw = median([&] {
            std::vector<double> v;
            for (auto& s : base) v.push_back(s.wall);
            return v;
        }());
        double bc = median([&] {
            std::vector<double> v;
            for (auto& s : base) v.push_back(s.cpu);
            return v;
        }());
        double br = 0;
        for (auto& s : base) br = std::max(br, s.rss_mb);
        std::printf("  %-40s %8s %8s %8s %10s   %s\n", "", "wall s", "CPU s", "of it sys", "RSS MiB",
                    "ratio to streaming (wall/CPU/RSS)");
        for (auto& c : contenders) {
            std::vector<double> w, cp, sy;
            double rss = 0;
            for (auto& s : results[c.name]) {
                w.push_back(s.wall);
                cp.push_back(s.cpu);
                sy.push_back(s.sys);
                rss = std::max(rss, s.rss_mb);
            }
            std::printf("  %-40s %8.2f %8.2f %8.2f %10.1f   %.2f / %.2f / %.2f\n", c.name, median(w), median(cp),
                        median(sy), rss, median(w) / bw, median(cp) / bc, rss / br);
        }
        // whole.wav holds the in-memory steps' output from the last run, since each run overwrites
        // it.
        std::printf("  streaming output identical to the whole-track steps: %s\n",
                    same_bytes(work / "streaming.wav", work / "whole.wav") ? "yes" : "NO");
        std::error_code ec;
        // Every output and link is removed after each scenario, so the next one starts from the
        // fixtures alone.
        for (auto n : {"streaming.wav", "whole.wav", "sox.wav", "floor.wav"}) fs::remove(work / n, ec);
        fs::remove(mic_link, ec);
        fs::remove(sys_link, ec);
        fs::remove(merged, ec);
    }
    return 0;
}
