/*
 * Checks the merge of a microphone WAV and a system WAV into one 16-bit mono file. The reference
 * functions below do the same steps on whole tracks: down-mix each track to mono, resample the
 * system track to the microphone rate, normalise each track to a 0.9 peak, mix 0.7 and 0.3, then
 * limit and scale. The golden tests require the streaming merge to write exactly those bytes.
 * Further groups cover naming from the microphone file, failures that keep the sources, a lone
 * track when the other holds no audio, and memory bounded by the bytes present. Others cover
 * partial files that survive a killed merge and the block kernels against their one-sample steps.
 */
#include "library/merge.hpp"

#include <cmath>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/commands.hpp"
#include "library/recordings.hpp"
#include "library/timestamp.hpp"
#include "library/wav_fixture.hpp"

using namespace tesmors::library;
using namespace wavfix;
namespace fs = std::filesystem;

namespace {

// The stamp of "merged-recording-YYYY-MM-DDTHH-MM-SS-mmmZ.wav", or "" when the name has
// another shape.
std::string timestamp_in_merged_name(const std::string& name) {
    // In shape, 'd' stands for any digit and every other character must match literally.
    const std::string prefix = "merged-recording-", suffix = ".wav", shape = "dddd-dd-ddTdd-dd-dd-dddZ";
    // The length check comes first, so the substr and the loop below stay in range.
    if (name.size() != prefix.size() + shape.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return "";
    std::string stamp = name.substr(prefix.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == 'd' ? (stamp[i] >= '0' && stamp[i] <= '9') : stamp[i] == shape[i];
        if (!ok) return "";
    }
    return stamp;
}

// ---- the steps of the merge, written out whole-track, as the independent reference ----

float to_float(const Spec& s, const unsigned char* p) {
    // Float formats are read as four raw bytes in host order.
    if (s.fmt == Fmt::Float || s.fmt == Fmt::ExtensibleFloat) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    switch (s.bits) {
        case 8:
            // 8-bit samples are unsigned around 128. For example, 0 becomes −1.0 and 255 becomes
            // 127/128 = 0.9921875.
            return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            // 16-bit samples are little-endian signed, so bytes 00 80 give −32768 and −1.0.
            return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
        default: {
            // Any other width is read as 24-bit and sign-extended. For example, bytes FF FF FF
            // give 16777215 − 16777216 = −1, which is −1/8388608.
            int v = p[0] | (p[1] << 8) | (p[2] << 16);
            if (v >= (1 << 23)) v -= (1 << 24);
            return static_cast<float>(v) / 8388608.0f;
        }
    }
}

std::vector<float> ref_mono(const Spec& s, const Bytes& data) {
    // Integer division drops trailing bytes that do not fill a sample.
    std::size_t bytes = s.bits / 8, n = data.size() / bytes;
    std::vector<float> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(to_float(s, &data[i * bytes]));
    if (s.channels == 1) return all;
    std::vector<float> mono;
    // Only whole frames count. Five samples over two channels give two frames, and the fifth
    // sample is dropped.
    for (std::size_t f = 0; f + 1 <= n / s.channels; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < s.channels; ++c) sum += all[f * s.channels + c];
        mono.push_back(sum / static_cast<float>(s.channels));
    }
    return mono;
}

// Linear interpolation at input position i / ratio. For {0, 1} at ratio 2, the length is ceil(2 ×
// 2) = 4 and the positions 0, 0.5, 1, 1.5 give 0, 0.5, 1, 1, because the last position has no
// right neighbour and repeats x[1].
std::vector<float> ref_resample(const std::vector<float>& x, double ratio) {
    std::vector<float> y;
    if (x.empty()) return y;
    auto len = static_cast<std::size_t>(std::ceil(static_cast<double>(x.size()) * ratio));
    for (std::size_t i = 0; i < len; ++i) {
        double p = static_cast<double>(i) / ratio;
        auto k = static_cast<std::size_t>(std::floor(p));
        float t = static_cast<float>(p - std::floor(p));
        // Once the position lies past the last input sample the loop stops, so the output may be
        // shorter than the ceil length.
        if (k + 1 < x.size())
            y.push_back((1.0f - t) * x[k] + t * x[k + 1]);
        else if (k < x.size())
            y.push_back(x[k]);
        else
            break;
    }
    return y;
}

// NaNs are skipped. An empty or all-NaN track has a peak of 0.
float ref_peak(const std::vector<float>& x) {
    float m = 0.0f;
    for (float v : x)
        if (!std::isnan(v)) m = std::max(m, std::fabs(v));
    return m;
}

void ref_normalize(std::vector<float>& x) {
    float p = ref_peak(x);
    // An empty track, a near-silent one (peak under 0.0001) or one already within 0.0001 of 0.9 is
    // left as it is, so silence is never amplified.
    if (x.empty() || p < 0.0001f || std::fabs(p - 0.9f) < 0.0001f) return;
    float scale = 0.9f / p;
    for (float& v : x) v = v * scale;
}

// The microphone sets the output rate. The system track is resampled to it before both are
// normalised on their own, and the mix is as long as the shorter track.
Bytes ref_merge(const Spec& mic_spec, const Bytes& mic_data, const Spec& sys_spec, const Bytes& sys_data) {
    auto mic = ref_mono(mic_spec, mic_data);
    auto sys = ref_mono(sys_spec, sys_data);
    if (mic_spec.rate != sys_spec.rate) sys = ref_resample(sys, static_cast<double>(mic_spec.rate) / sys_spec.rate);
    ref_normalize(mic);
    ref_normalize(sys);
    // The shorter track sets the length, so the longer one's tail is dropped.
    std::size_t n = std::min(mic.size(), sys.size());
    Bytes out;
    put_tag(out, "RIFF");
    // The RIFF size is 36 plus the data bytes: 4 for "WAVE", 8 + 16 for the fmt chunk and 8 for
    // the data chunk header.
    put32(out, static_cast<std::uint32_t>(36 + 2 * n));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, mic_spec.rate);
    // Mono at 16 bits, so the byte rate is rate × 2 and each frame takes 2 bytes.
    put32(out, mic_spec.rate * 2);
    put16(out, 2);
    put16(out, 16);
    put_tag(out, "data");
    put32(out, static_cast<std::uint32_t>(2 * n));
    for (std::size_t i = 0; i < n; ++i) {
        float v = 0.7f * mic[i] + 0.3f * sys[i];
        // NaN becomes −1 and anything else is clamped to [−1, 1]. The cast then truncates toward
        // zero. For example, 0.9 × 32767 = 29490.3 gives 29490.
        v = std::isnan(v) ? -1.0f : std::min(1.0f, std::max(-1.0f, v));
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767.0f)));
    }
    return out;
}

// Deterministic test signals with some structure (a tone plus noise) at a chosen level.
Bytes signal(const Spec& s, std::size_t frames, double level, unsigned seed) {
    // A linear congruential generator seeded from seed, so the same arguments always give the same
    // bytes.
    std::uint32_t state = seed * 2654435761u + 1;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state over 2^24 give [0, 1), which maps to [−1, 1).
        return (static_cast<double>(state >> 8) / (1 << 24)) * 2.0 - 1.0;
    };
    Bytes b;
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < s.channels; ++c) {
            // Each channel gets its own sine frequency. A level above 1 is used only with a float
            // format, which stores the value unclamped.
            double x = level * (0.6 * std::sin(0.01 * f * (c + 1) + seed) + 0.4 * noise());
            if (s.fmt == Fmt::Float || s.fmt == Fmt::ExtensibleFloat) {
                float v = static_cast<float>(x);
                auto* p = reinterpret_cast<unsigned char*>(&v);
                b.insert(b.end(), p, p + 4);
            } else if (s.bits == 8) {
                // Written as an unsigned byte centred on 128, matching to_float's reading.
                b.push_back(static_cast<unsigned char>(std::lround(x * 127) + 128));
            } else if (s.bits == 16) {
                put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767))));
            } else {
                // Written as three little-endian bytes of the rounded value.
                auto v = static_cast<std::int32_t>(std::lround(x * 8388607));
                b.push_back(v & 0xFF);
                b.push_back((v >> 8) & 0xFF);
                b.push_back((v >> 16) & 0xFF);
            }
        }
    return b;
}

struct Run {
    tesmors::CommandResult<std::string> result;
    std::string output;
};
// Captures the merge's stdout so tests can compare its progress lines exactly.
Run merge(const fs::path& mic, const fs::path& sys) {
    ::testing::internal::CaptureStdout();
    auto r = tesmors::commands::merge_audio_files(mic.string(), sys.string());
    return {std::move(r), ::testing::internal::GetCapturedStdout()};
}

// The system stamp differs by a millisecond from the microphone's; the merged name is built from
// the microphone name alone.
const std::string kStamp = "2025-01-31T14-05-09-123Z";
const std::string kMic = "mic-recording-" + kStamp + ".wav";
const std::string kSys = "sys-recording-2025-01-31T14-05-09-124Z.wav";
const std::string kMerged = "merged-recording-" + kStamp + ".wav";

// ---- the merged bytes --------------------------------------------------------------------

struct GoldenCase {
    const char* name;
    Spec mic;
    std::size_t mic_frames;
    double mic_level;
    Spec sys;
    std::size_t sys_frames;
    double sys_level;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class MergeGolden : public ::testing::TestWithParam<GoldenCase> {};

// The merge streams through the files in blocks; what it writes must be exactly what the
// whole-track steps give, across block boundaries and with or without resampling.
TEST_P(MergeGolden, WritesTheBytesOfTheWholeTrackSteps) {
    const auto& c = GetParam();
    TempDir dir;
    Bytes mic_data = signal(c.mic, c.mic_frames, c.mic_level, 1);
    Bytes sys_data = signal(c.sys, c.sys_frames, c.sys_level, 2);
    write_file(dir / kMic, wav_bytes(c.mic, mic_data));
    write_file(dir / kSys, wav_bytes(c.sys, sys_data));
    auto run = merge(dir / kMic, dir / kSys);
    ASSERT_TRUE(run.result) << run.result.error().text;
    EXPECT_EQ(*run.result, (dir / kMerged).string());
    // The expected bytes come from the whole-track reference steps on the very samples written.
    Bytes expected = ref_merge(c.mic, mic_data, c.sys, sys_data);
    Bytes got = read_file(dir / kMerged);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // A successful merge deletes both sources.
    EXPECT_FALSE(fs::exists(dir / kMic));
    EXPECT_FALSE(fs::exists(dir / kSys));
}

// Odd frame counts and unrelated rates, such as 22050 against 17150, make tracks end in uneven
// blocks. In "one_sample_sys_resampled", one system sample at ratio 44100/48000 gives
// ceil(0.91875) = 1 sample, so the mix holds just one.
INSTANTIATE_TEST_SUITE_P(
    Tracks, MergeGolden,
    ::testing::Values(
        GoldenCase{"same_rate_stereo_mic", {2, 48000, 16}, 150001, 0.5, {1, 48000, 16}, 140000, 0.3},
        GoldenCase{"mic_44100_sys_48000", {2, 44100, 16}, 200000, 0.8, {1, 48000, 16}, 210000, 0.2},
        GoldenCase{"sys_shorter_after_resampling", {1, 44100, 16}, 100000, 0.8, {1, 48000, 16}, 70001, 0.6},
        GoldenCase{"upsampled_sys", {1, 48000, 16}, 150000, 0.7, {1, 16000, 16}, 50000, 0.7},
        GoldenCase{"strongly_downsampled_sys", {1, 8000, 16}, 30000, 0.7, {1, 48000, 16}, 170000, 0.7},
        GoldenCase{"odd_ratio", {1, 22050, 16}, 90000, 0.4, {1, 17150, 16}, 70000, 0.4},
        GoldenCase{"extensible_float_mic_24bit_sys",
                   {4, 48000, 32, Fmt::ExtensibleFloat},
                   70000,
                   1.3,
                   {2, 44100, 24},
                   66000,
                   0.5},
        GoldenCase{"eight_bit_mic", {1, 16000, 8}, 40000, 0.9, {1, 16000, 16}, 40000, 0.01},
        GoldenCase{"silent_sys", {2, 48000, 16}, 1000, 0.5, {1, 48000, 16}, 1000, 0.0},
        GoldenCase{"one_sample_sys_resampled", {1, 44100, 16}, 10, 0.5, {1, 48000, 16}, 1, 0.5},
        GoldenCase{
            "three_channel_extensible_mic", {3, 48000, 16, Fmt::Extensible}, 70001, 0.5, {1, 48000, 16}, 80000, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merge, FullScaleTracksPeakAt29490) {
    TempDir dir;
    Spec f{1, 48000, 32, Fmt::Float};
    write_file(dir / kMic, wav_bytes(f, f32({1.0f, -1.0f, 0.5f})));
    write_file(dir / kSys, wav_bytes(f, f32({1.0f, -1.0f, 0.5f, 0.25f})));
    auto run = merge(dir / kMic, dir / kSys);
    ASSERT_TRUE(run.result) << run.result.error().text;
    Bytes got = read_file(dir / kMerged);
    // Both tracks normalise to a 0.9 peak, so full-scale samples mix to 0.7 × 0.9 + 0.3 × 0.9 =
    // 0.9, which is 29490. The third sample is 0.45 from each track, giving 14745.15 and so 14745.
    // Three samples are mixed because the microphone is shorter.
    EXPECT_EQ(got, wav_bytes({1, 48000, 16}, s16({29490, -29490, 14745})));
    EXPECT_NE(run.output.find("Audio levels - Mic max: 1, System max: 1\nMixing 3 samples\n"), std::string::npos);
}

TEST(Merge, SilentSystemTrackLeavesTheMicAtSevenTenths) {
    TempDir dir;
    write_file(dir / kMic, wav_bytes({1, 48000, 16}, s16({-32768, 16384, 0})));  // peak 1.0
    // The system peak of 0 is under the silence threshold, so the system track stays zero and adds
    // nothing to the mix.
    write_file(dir / kSys, wav_bytes({1, 48000, 16}, s16({0, 0, 0, 0})));
    ASSERT_TRUE(merge(dir / kMic, dir / kSys).result);
    // 0.7 × 0.9 × x × 32767, truncated toward zero.
    EXPECT_EQ(read_file(dir / kMerged), wav_bytes({1, 48000, 16}, s16({-20643, 10321, 0})));
}

TEST(Merge, PrintsEveryStep) {
    TempDir dir;
    write_file(dir / kMic,
               wav_bytes({2, 44100, 16}, s16({16384, 16384, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    std::vector<int> sys(48, 0);
    sys[0] = 1;
    write_file(dir / kSys, wav_bytes({1, 48000, 16}, s16(sys)));
    auto run = merge(dir / kMic, dir / kSys);
    // The microphone's first frame averages to 16384/32768 = 0.5, and the system peak is 1/32768.
    // The 48 system samples resample to ceil(48 × 0.91875) = 45, so the mix holds the microphone's
    // 10 frames.
    ASSERT_TRUE(run.result) << run.result.error().text;
    const std::string m = (dir / kMic).string(), s = (dir / kSys).string(), o = (dir / kMerged).string();
    EXPECT_EQ(
        run.output,
        "Merging audio files: " + m + " and " + s + "\n" +
            "Mic spec: WavFormat { channels: 2, sample_rate: 44100, bits_per_sample: 16, sample_format: Int }\n"
            "System spec: WavFormat { channels: 1, sample_rate: 48000, bits_per_sample: 16, sample_format: Int }\n"
            "Output spec: WavFormat { channels: 1, sample_rate: 44100, bits_per_sample: 16, sample_format: Int }\n"
            "Resampling system audio from 48000 Hz to 44100 Hz\n"
            "Audio levels - Mic max: 0.5, System max: 0.000030517578\n"
            "Mixing 10 samples\n"
            "Deleting source files after successful merge\n"
            "Audio files merged successfully to: " +
            o + "\n");
}

TEST(Merge, ReadsARecordingWhoseHeaderWasNeverCompleted) {
    TempDir dir;
    Spec mic{2, 48000, 16}, sys{1, 48000, 16};
    Bytes mic_data = signal(mic, 20000, 0.5, 3), sys_data = signal(sys, 20000, 0.5, 4);
    // RIFF and data sizes of 0 are what a writer leaves when it never finalises its header; the
    // samples after the header must still be read.
    write_file(dir / kMic, wav_bytes(mic, mic_data, {.riff_size = 0, .data_size = 0}));
    write_file(dir / kSys, wav_bytes(sys, sys_data, {.riff_size = 0, .data_size = 0}));
    ASSERT_TRUE(merge(dir / kMic, dir / kSys).result);
    EXPECT_EQ(read_file(dir / kMerged), ref_merge(mic, mic_data, sys, sys_data));
}

// Bytes past a complete file's RIFF chunk are not audio: loud junk there must change
// neither the length nor the normalisation.
TEST(Merge, IgnoresBytesAfterACompleteFile) {
    TempDir dir;
    Spec mic{2, 48000, 16}, sys{1, 44100, 16};
    Bytes mic_data = signal(mic, 30000, 0.3, 5), sys_data = signal(sys, 28000, 0.2, 6);
    // 5000 full-scale samples after the RIFF chunk. If they were read, both peaks would become 1
    // and both tracks would grow longer.
    Bytes junk = s16(std::vector<int>(5000, 32767));
    Bytes mic_file = wav_bytes(mic, mic_data), sys_file = wav_bytes(sys, sys_data);
    mic_file.insert(mic_file.end(), junk.begin(), junk.end());
    sys_file.insert(sys_file.end(), junk.begin(), junk.end());
    write_file(dir / kMic, mic_file);
    write_file(dir / kSys, sys_file);
    ASSERT_TRUE(merge(dir / kMic, dir / kSys).result);
    EXPECT_TRUE(read_file(dir / kMerged) == ref_merge(mic, mic_data, sys, sys_data));
}

// ---- names ---------------------------------------------------------------------------------

TEST(Merge, NamesTheMergedFileFromTheMicrophoneName) {
    TempDir dir;
    Bytes track = wav_bytes({1, 48000, 16}, s16({1000, 2000}));
    struct Case {
        std::string mic;
        std::string merged;  // empty: the current time
    } cases[] = {
        {kMic, kMerged},
        {"mic-recording-anything at all.wav", "merged-recording-anything at all.wav"},
        {"mic-recording-.wav", "merged-recording-.wav"},
        {"meeting.wav", ""},
        {"mic-recording-2025.WAV", ""},
    };
    // "mic-recording-" is replaced by "merged-recording-" whatever follows it. Other names,
    // including an upper-case ".WAV", get a stamp of the current time.
    for (const auto& c : cases) {
        write_file(dir / c.mic, track);
        write_file(dir / kSys, track);
        // The call is bracketed by before and after, so the generated stamp must fall between
        // them. The stamps are fixed-width with the most significant field first, so string order
        // is time order.
        auto before = now_utc();
        auto run = merge(dir / c.mic, dir / kSys);
        auto after = now_utc();
        ASSERT_TRUE(run.result) << c.mic << ": " << run.result.error().text;
        fs::path got = *run.result;
        EXPECT_EQ(got.parent_path(), dir.path());
        if (!c.merged.empty()) {
            EXPECT_EQ(got.filename(), c.merged);
        } else {
            std::string name = got.filename();
            std::string stamp = timestamp_in_merged_name(name);
            ASSERT_FALSE(stamp.empty()) << name;
            EXPECT_GE(stamp, format_recording_timestamp(before));
            EXPECT_LE(stamp, format_recording_timestamp(after));
        }
        EXPECT_TRUE(fs::exists(got));
        // Removed so the next case does not find an existing merged file and get the early answer.
        fs::remove(got);
    }
}

TEST(Merge, ABareFileNameGivesABareMergedName) {
    TempDir dir;
    Bytes track = wav_bytes({1, 48000, 16}, s16({1000, 2000}));
    write_file(dir / kMic, track);
    write_file(dir / kSys, track);
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    auto run = merge(kMic, kSys);
    // The working directory is restored before any assertion, so a failure cannot leave it changed
    // for later tests.
    fs::current_path(cwd);
    ASSERT_TRUE(run.result) << run.result.error().text;
    EXPECT_EQ(*run.result, kMerged);
    EXPECT_TRUE(fs::exists(dir / kMerged));
}

TEST(Merge, RefusesPathsWithoutAFileName) {
    TempDir dir;
    // "", "/" and "//" have no file name at all. A final component of ".." or one holding the byte
    // 0xff is refused as a filename instead.
    struct {
        std::string mic;
        const char* error;
    } cases[] = {
        {"", "Invalid mic file path"},
        {"/", "Invalid mic file path"},
        {"//", "Invalid mic file path"},
        {(dir / "..").string(), "Invalid mic filename"},
        {(dir / "mic-recording-\xff.wav").string(), "Invalid mic filename"},
    };
    for (const auto& c : cases) {
        auto run = merge(c.mic, dir / kSys);
        ASSERT_FALSE(run.result) << c.mic;
        EXPECT_EQ(run.result.error().text, c.error) << c.mic;
    }
}

// ---- failures keep the sources ---------------------------------------------------------------

TEST(Merge, AnExistingMergedFileIsAnsweredWithoutTouchingTheSources) {
    TempDir dir;
    // The system "file" is not a WAV, so the early answer shows the sources are never opened when
    // the merged file already exists.
    Bytes mic = wav_bytes({1, 48000, 16}, s16({1, 2, 3})), sys = Bytes{'n', 'o', 'p', 'e'};
    write_file(dir / kMic, mic);
    write_file(dir / kSys, sys);
    // The existing merged file must come back unchanged, with only the existence line printed
    // after the first line.
    write_file(dir / kMerged, Bytes{'o', 'l', 'd'});
    auto run = merge(dir / kMic, dir / kSys);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (dir / kMerged).string());
    EXPECT_EQ(run.output, "Merging audio files: " + (dir / kMic).string() + " and " + (dir / kSys).string() +
                              "\nMerged file already exists: " + (dir / kMerged).string() + "\n");
    EXPECT_EQ(read_file(dir / kMic), mic);
    EXPECT_EQ(read_file(dir / kSys), sys);
    EXPECT_EQ(read_file(dir / kMerged), (Bytes{'o', 'l', 'd'}));
}

struct FailureCase {
    const char* name;
    std::optional<Bytes> mic, sys;  // nothing: the file does not exist
    std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MergeFailure : public ::testing::TestWithParam<FailureCase> {};

// Whatever fails, both sources keep their bytes and no other file is left in the directory.
TEST_P(MergeFailure, AnswersTheErrorAndKeepsBothSources) {
    const auto& c = GetParam();
    TempDir dir;
    if (c.mic) write_file(dir / kMic, *c.mic);
    if (c.sys) write_file(dir / kSys, *c.sys);
    auto run = merge(dir / kMic, dir / kSys);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().text, c.error);
    if (c.mic) {
        EXPECT_EQ(read_file(dir / kMic), *c.mic);
    }
    if (c.sys) {
        EXPECT_EQ(read_file(dir / kSys), *c.sys);
    }
    // Nothing under the merged name and no partial file beside it: a retry starts afresh.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == kMic || e.path().filename() == kSys) << e.path();
}

// A header with no samples, which counts as a track holding no audio.
const Bytes kTrack = wav_bytes({1, 48000, 16}, s16({1000, -2000, 3000}));
const Bytes kHeaderOnly48k = wav_bytes({1, 48000, 16}, {});
const std::string kNoAudioText = "No audio to merge: neither the mic nor the system recording holds any audio";

// "adpcm_sys" uses format code 2, which is refused as soon as the file is opened, before any
// sample is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeFailure,
    ::testing::Values(
        FailureCase{"adpcm_sys", kTrack, wav_bytes({1, 48000, 16, Fmt::Pcm, 2}, s16({1})),
                    "Failed to open system file: The wave format of the file is not supported."},
        // The format is refused after the output was started: the partial file goes too.
        FailureCase{"int32_sys", kTrack, wav_bytes({1, 48000, 32}, Bytes(12)),
                    "Unsupported system audio format: WavFormat { channels: 1, sample_rate: 48000, "
                    "bits_per_sample: 32, sample_format: Int }"},
        FailureCase{"int32_mic", wav_bytes({2, 44100, 32}, Bytes(16)), kTrack,
                    "Unsupported mic audio format: WavFormat { channels: 2, sample_rate: 44100, "
                    "bits_per_sample: 32, sample_format: Int }"},
        // Neither track holds audio (missing, without samples, unreadable): a merge of nothing
        // would cost the sources and pass for a meeting.
        FailureCase{"both_empty", kHeaderOnly48k, kHeaderOnly48k, kNoAudioText},
        FailureCase{"both_missing", std::nullopt, std::nullopt, kNoAudioText},
        FailureCase{"missing_mic_empty_sys", std::nullopt, kHeaderOnly48k, kNoAudioText},
        FailureCase{"empty_mic_missing_sys", kHeaderOnly48k, std::nullopt, kNoAudioText},
        FailureCase{"ill_formed_mic_zero_byte_sys", Bytes{'R', 'I', 'F', 'F'}, Bytes{}, kNoAudioText},
        // A 74-byte file claiming 6,000 channels holds no whole frame.
        FailureCase{"no_whole_frame_and_empty", wav_bytes({6000, 48000, 16}, Bytes(30)), kHeaderOnly48k, kNoAudioText},
        // A rate of 0 has no output format or resampling ratio.
        FailureCase{"mic_rate_0", wav_bytes({1, 0, 16}, s16({1, 2})), kTrack,
                    "Invalid mic audio format: sample rate is 0"},
        FailureCase{"sys_rate_0", kTrack, wav_bytes({1, 0, 16}, s16({1, 2})),
                    "Invalid system audio format: sample rate is 0"},
        // No device records at these rates; resampling between them would cost without bound.
        FailureCase{"mic_rate_max", wav_bytes({1, 4294967295u, 16}, s16({1, 2})), wav_bytes({1, 1, 16}, s16({1, 2})),
                    "Invalid mic audio format: unsupported sample rate of 4294967295 Hz"},
        FailureCase{"sys_rate_1", kTrack, wav_bytes({1, 1, 16}, s16({1, 2})),
                    "Invalid system audio format: unsupported sample rate of 1 Hz"},
        FailureCase{"sys_rate_above_768k", kTrack, wav_bytes({1, 768001, 16}, s16({1, 2})),
                    "Invalid system audio format: unsupported sample rate of 768001 Hz"},
        FailureCase{"mic_rate_below_8k", wav_bytes({1, 7999, 16}, s16({1, 2})), kTrack,
                    "Invalid mic audio format: unsupported sample rate of 7999 Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one track holds no audio ------------------------------------------------------------

// The lone track as the merged file: mono, at its own rate, normalised, limited and scaled.
Bytes ref_lone(const Spec& s, const Bytes& data) {
    // A lone track is not weighted. A full-scale lone track therefore peaks at 0.9 × 32767, giving
    // 29490, not the 0.7 share it would get in a mix.
    auto x = ref_mono(s, data);
    ref_normalize(x);
    Bytes out;
    put_tag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(36 + 2 * x.size()));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, s.rate);
    put32(out, s.rate * 2);
    put16(out, 2);
    put16(out, 16);
    put_tag(out, "data");
    put32(out, static_cast<std::uint32_t>(2 * x.size()));
    for (float v : x) {
        // Limited and scaled exactly as the mix does, so the output format matches a two-track
        // merge.
        v = std::isnan(v) ? -1.0f : std::min(1.0f, std::max(-1.0f, v));
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767.0f)));
    }
    return out;
}

// How the track without audio is absent: no file, a header without whole frames, or bytes that
// cannot be read as a WAV.
enum class Other { Missing, Empty, Unreadable };

struct LoneCase {
    const char* name;
    bool mic_holds_audio;  // else the system track does
    Spec spec;             // of the track that holds audio
    Other other;
    Bytes other_bytes;  // the other file, unless missing
    const char* said;   // the line that says why the other track is left out
};

void PrintTo(const LoneCase& c, std::ostream* os) { *os << c.name; }

class MergeLoneTrack : public ::testing::TestWithParam<LoneCase> {};

// A meeting whose one recorder delivered nothing (a device gone silent, a meeting ended in its
// first second, a start that never made its file) is the other track alone. A file without
// samples goes with the merge; a file that cannot be read is left where it is.
TEST_P(MergeLoneTrack, IsTheOtherTrackAloneAndDeletesWhatHeldNothing) {
    const auto& c = GetParam();
    TempDir dir;
    Bytes data = signal(c.spec, 30001, 0.4, 7);
    // Which track holds the audio decides the file names of the lone track and the other one.
    const fs::path lone = dir / (c.mic_holds_audio ? kMic : kSys), other = dir / (c.mic_holds_audio ? kSys : kMic);
    write_file(lone, wav_bytes(c.spec, data));
    // A missing track simply has no file written.
    if (c.other != Other::Missing) write_file(other, c.other_bytes);
    auto run = merge(dir / kMic, dir / kSys);
    ASSERT_TRUE(run.result) << run.result.error().text;
    EXPECT_EQ(*run.result, (dir / kMerged).string());
    EXPECT_TRUE(read_file(dir / kMerged) == ref_lone(c.spec, data));
    EXPECT_FALSE(fs::exists(lone));
    // An empty file is deleted with the lone track. An unreadable one stays, and a missing one
    // stays missing.
    EXPECT_EQ(fs::exists(other), c.other == Other::Unreadable);
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Audio files merged successfully to: " + (dir / kMerged).string()), std::string::npos);
    // Merged again (a restart before the record learnt of it): the merged file is answered.
    auto again = merge(dir / kMic, dir / kSys);
    ASSERT_TRUE(again.result) << again.result.error().text;
    EXPECT_EQ(*again.result, (dir / kMerged).string());
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, MergeLoneTrack,
    ::testing::Values(LoneCase{"empty_sys",
                               true,
                               {2, 48000, 16},
                               Other::Empty,
                               kHeaderOnly48k,
                               "The system recording holds no audio: it has no samples"},
                      LoneCase{"empty_mic",
                               false,
                               {1, 48000, 16},
                               Other::Empty,
                               kHeaderOnly48k,
                               "The mic recording holds no audio: it has no samples"},
                      LoneCase{"missing_sys",
                               true,
                               {1, 44100, 16},
                               Other::Missing,
                               {},
                               "The system recording holds no audio: No such file or directory"},
                      // The system track alone keeps its own rate: there is no microphone rate to meet.
                      LoneCase{"missing_mic_stereo_44100_sys",
                               false,
                               {2, 44100, 16},
                               Other::Missing,
                               {},
                               "The mic recording holds no audio: No such file or directory"},
                      LoneCase{"ill_formed_mic",
                               false,
                               {1, 48000, 16},
                               Other::Unreadable,
                               Bytes{'R', 'I', 'F', 'F'},
                               "The mic recording holds no audio: Ill-formed WAVE file: no RIFF tag found"},
                      // A file created but never written to (the app ended before its header reached the disk).
                      LoneCase{"zero_byte_sys",
                               true,
                               {1, 48000, 32, Fmt::Float},
                               Other::Unreadable,
                               Bytes{},
                               "The system recording holds no audio: Ill-formed WAVE file"},
                      LoneCase{"mic_single_partial_frame",
                               false,
                               {1, 48000, 16},
                               Other::Empty,
                               wav_bytes({2, 48000, 16}, s16({5})),
                               "The mic recording holds no audio: it has no samples"},
                      LoneCase{"mic_no_whole_frame_of_6000_channels",
                               false,
                               {1, 48000, 16},
                               Other::Empty,
                               wav_bytes({6000, 48000, 16}, Bytes(30)),
                               "The mic recording holds no audio: it has no samples"},
                      // A track with nothing in it cannot fail the merge, whatever its header says of its rate.
                      LoneCase{"empty_sys_of_rate_0",
                               true,
                               {1, 16000, 24},
                               Other::Empty,
                               wav_bytes({1, 0, 16}, {}),
                               "The system recording holds no audio: it has no samples"},
                      LoneCase{"empty_int32_sys",
                               true,
                               {1, 48000, 16},
                               Other::Empty,
                               wav_bytes({1, 48000, 32}, {}),
                               "The system recording holds no audio: it has no samples"}),
    [](const auto& info) { return std::string(info.param.name); });

// Silence is audio: a silent microphone beside a missing system track is the meeting's (quiet)
// track, not "no audio".
TEST(Merge, ASilentLoneTrackIsMergedAsItIs) {
    // Zero samples are still samples, and a peak under the threshold is left unscaled, so the
    // output is all zeros.
    TempDir dir;
    write_file(dir / kMic, wav_bytes({1, 48000, 16}, s16({0, 0, 0, 0})));
    auto run = merge(dir / kMic, dir / kSys);
    ASSERT_TRUE(run.result) << run.result.error().text;
    EXPECT_EQ(read_file(dir / kMerged), wav_bytes({1, 48000, 16}, s16({0, 0, 0, 0})));
}

TEST(Merge, AFailedDeletionIsOnlyReported) {
    // The same file as both tracks: the second deletion finds it gone.
    TempDir dir;
    write_file(dir / kMic, kTrack);
    auto run = merge(dir / kMic, dir / kMic);
    ASSERT_TRUE(run.result) << run.result.error().text;
    EXPECT_NE(run.output.find("Deleting source files after successful merge\n"
                              "Warning: Failed to delete system recording file: No such file or directory\n"
                              "Audio files merged successfully to: "),
              std::string::npos);
    // The first deletion removed the one file; the merged file is kept even though the second
    // deletion failed.
    EXPECT_FALSE(fs::exists(dir / kMic));
    EXPECT_TRUE(fs::exists(dir / kMerged));
}

// ---- a merge that dies, crafted headers ----------------------------------------------------

long status_kb(const char* field) {
    // Returns the kB figure after a /proc/self/status field name, or −1 if the field is absent.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Runs `body` in a child process (stdout silenced) and answers how much its resident memory
// grew at the peak, in KiB, or -1 when it did not finish cleanly.
template <class F>
long peak_growth_in_child(F body) {
    // The pipe carries the child's growth figure back to the parent.
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Exit code 3 marks a failed redirect, which the parent reports as −1.
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(3);
        rlimit cpu{60, 60};  // a guard against a run that never ends, not a speed goal
        ::setrlimit(RLIMIT_CPU, &cpu);
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // peak := current
        // The baseline is taken after the reset, so the growth counts only what body adds.
        long base = status_kb("VmRSS:");
        body();
        // VmHWM is the peak resident size since the reset, so subtracting the baseline gives the
        // growth at the peak.
        long growth = status_kb("VmHWM:") - base;
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    long growth = -1;
    // A short read means the child ended before writing its figure.
    if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a clean exit with code 0 counts, so a child killed by the CPU limit or by a signal
    // yields −1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

// Headers may claim any channel count: what a merge holds must follow the bytes present.
TEST(Merge, MemoryFollowsTheBytesPresentNotTheHeader) {
    // The bound is 64 × 1024 KiB, which is 64 MiB. Two frames of 65535 16-bit channels hold 262140
    // bytes, far below the bound, while the header alone could claim much more.
    TempDir dir;
    struct Case {
        const char* what;
        Bytes mic, sys;
    } cases[] = {
        {"74-byte mic claiming 6,000 channels", wav_bytes({6000, 48000, 16}, Bytes(30)), kTrack},
        {"two frames of 65,535 channels each side", wav_bytes({65535, 48000, 16}, Bytes(4 * 65535)),
         wav_bytes({65535, 44100, 32, Fmt::Float}, Bytes(8 * 65535))},
        {"highest rate against the lowest", wav_bytes({2, 768000, 16}, s16({1, 2, 3, 4})),
         wav_bytes({65535, 8000, 24}, Bytes(3 * 65535))},
    };
    for (const auto& c : cases) {
        write_file(dir / kMic, c.mic);
        write_file(dir / kSys, c.sys);
        // Runs in a child process so the peak measures this merge alone, and a run that never ends
        // is stopped by the CPU limit.
        long growth = peak_growth_in_child([&] { (void)merge_tracks((dir / kMic).string(), (dir / kSys).string()); });
        ASSERT_GE(growth, 0) << c.what << ": the merge did not finish";
        EXPECT_LT(growth, 64 * 1024) << c.what;
        // Removed so the next case merges afresh instead of getting the existing-file answer.
        fs::remove(dir / kMerged);
    }
}

// Partial files are named "." + the merged name + "." + a suffix; returns the first such file
// found.
std::optional<fs::path> partial_file(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().native().starts_with("." + kMerged + ".")) return e.path();
    return std::nullopt;
}

// Tracks long enough for a merge to be caught at work (a minute of meeting).
struct LongMeeting {
    // One minute of stereo microphone audio at 48000 Hz and mono system audio at 44100 Hz.
    Spec mic{2, 48000, 16}, sys{1, 44100, 16};
    Bytes mic_file, sys_file;
    LongMeeting() {
        auto tone = [](const Spec& s, std::size_t frames, int step) {
            Bytes b;
            b.reserve(frames * s.channels * 2);
            for (std::size_t i = 0; i < frames * s.channels; ++i)
                put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>((i * step) % 20000 - 10000)));
            return b;
        };
        mic_file = wav_bytes(mic, tone(mic, 48000 * 60, 7));
        sys_file = wav_bytes(sys, tone(sys, 44100 * 60, 11));
    }
};

// A merge killed at any point leaves its sources and nothing under the merged name: the
// list does not show it, and the next merge starts again from the sources.
TEST(Merge, AMergeKilledMidwayIsMergedAgainFromTheSources) {
    // A full merge in a separate directory gives the bytes any later merge of the same tracks must
    // produce.
    const LongMeeting meeting;
    TempDir ref;
    write_file(ref / kMic, meeting.mic_file);
    write_file(ref / kSys, meeting.sys_file);
    ASSERT_TRUE(merge(ref / kMic, ref / kSys).result);
    const Bytes whole = read_file(ref / kMerged);

    // A threshold of 0 kills the merge as soon as a partial file appears; 1 MiB kills it while the
    // mix is being written.
    struct Case {
        const char* when;
        std::uintmax_t partial_bytes;  // kill once the partial file holds this much
    } cases[] = {{"while reading the tracks", 0}, {"while writing the mix", 1u << 20}};
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / kMic, meeting.mic_file);
        write_file(dir / kSys, meeting.sys_file);
        pid_t pid = ::fork();
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout)) ::_exit(3);
            (void)merge_tracks((dir / kMic).string(), (dir / kSys).string());
            ::_exit(0);
        }
        bool killed = false;
        // Polls up to two million times. If the child exits first, killed stays false and the
        // assertion below reports it.
        for (int spin = 0; spin < 2'000'000 && !killed; ++spin) {
            std::error_code ec;
            auto p = partial_file(dir.path());
            // file_size can fail if the partial file vanishes between the two calls; the loop then
            // just keeps polling.
            if (p && fs::file_size(*p, ec) >= c.partial_bytes && !ec) {
                ::kill(pid, SIGKILL);
                killed = true;
            } else if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                break;
            }
        }
        int status = 0;
        if (killed) ::waitpid(pid, &status, 0);
        // Only a child that died by signal counts as killed midway.
        ASSERT_TRUE(killed && WIFSIGNALED(status)) << c.when << ": the merge ended before it could be killed";

        EXPECT_FALSE(fs::exists(dir / kMerged)) << c.when;
        EXPECT_TRUE(read_file(dir / kMic) == meeting.mic_file) << c.when;
        EXPECT_TRUE(read_file(dir / kSys) == meeting.sys_file) << c.when;
        ASSERT_TRUE(partial_file(dir.path())) << c.when;
        ::testing::internal::CaptureStdout();
        // The listing must not show the dead merge's partial file as a recording.
        auto listed = list_recordings_in(dir.path());
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(listed);
        EXPECT_TRUE(listed->empty()) << c.when;

        auto retry = merge(dir / kMic, dir / kSys);
        ASSERT_TRUE(retry.result) << c.when << ": " << retry.result.error().text;
        // The retry does a full merge from the sources, not the early existing-file answer.
        EXPECT_EQ(retry.output.find("Merged file already exists"), std::string::npos);
        EXPECT_TRUE(read_file(dir / kMerged) == whole) << c.when;
        // The retry removes the dead merge's leftover partial file.
        EXPECT_FALSE(partial_file(dir.path())) << c.when << ": the dead merge's file is removed";
        EXPECT_FALSE(fs::exists(dir / kMic));
    }
}

// A partial file that a running merge still holds is left to it; dead ones go.
TEST(Merge, LeavesThePartialFileOfARunningMergeAlone) {
    TempDir dir;
    write_file(dir / kMic, kTrack);
    write_file(dir / kSys, kTrack);
    // All three share the partial-file prefix. "notes.txt" has another shape after it and must be
    // left alone as well.
    const std::string live = "." + kMerged + ".Live01", dead = "." + kMerged + ".Dead01",
                      other = "." + kMerged + ".notes.txt";
    for (const auto& n : {live, dead, other}) write_file(dir / n, Bytes{'x'});
    int fd = ::open((dir / live).c_str(), O_RDONLY);
    // An exclusive flock held by the test stands for a merge still at work on that partial file.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto run = merge(dir / kMic, dir / kSys);
    ::close(fd);
    ASSERT_TRUE(run.result) << run.result.error().text;
    // The locked file survives, while the unlocked one of the same shape is removed.
    EXPECT_TRUE(fs::exists(dir / live));
    EXPECT_FALSE(fs::exists(dir / dead));
    EXPECT_TRUE(fs::exists(dir / other));
    EXPECT_TRUE(fs::exists(dir / kMerged));
}

// ---- the helpers ---------------------------------------------------------------------------

TEST(ConvertToMono, AveragesWholeFrames) {
    // Samples that do not fill a whole frame are dropped, and the average is not limited.
    struct {
        std::vector<float> in;
        std::uint16_t channels;
        std::vector<float> out;
    } cases[] = {
        {{0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
        {{1, 0, 0.5f, 0.5f, 9}, 2, {0.5f, 0.5f}},  // the fifth sample is dropped
        {{1.5f, 0.5f}, 2, {1.0f}},                 // no limiting here
        {{0.3f, 0.6f, 0.9f, -3, 0, 0}, 3, {(0.3f + 0.6f + 0.9f) / 3.0f, -1.0f}},
        {{}, 2, {}},
        {{0.5f}, 2, {}},
    };
    // The fourth case averages to 1.8/3 and then (−3 + 0 + 0)/3 = −1.
    for (const auto& c : cases) EXPECT_EQ(convert_to_mono(c.in, c.channels), c.out);
}

// A NaN ratio yields nothing, and an empty input yields nothing at any ratio.
TEST(ResampleAudio, InterpolatesLinearly) {
    struct {
        std::vector<float> in;
        double ratio;
        std::vector<float> out;
    } cases[] = {
        {{0, 1}, 2.0, {0, 0.5f, 1, 1}},  // the last sample repeats
        {{0, 1, 2, 3, 4}, 0.5, {0, 2, 4}}, {{}, 0.91875, {}},
        {{0.5f}, 3.0, {0.5f, 0.5f, 0.5f}}, {{1, 2}, std::nan(""), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(resample_audio(c.in, c.ratio), c.out);

    std::vector<float> ramp(48000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 48000.0f;
    double ratio = 44100.0 / 48000.0;
    // 44100/48000 is exactly 0.91875 as a double, so the length check below is exact.
    EXPECT_EQ(ratio, 0.91875);
    auto down = resample_audio(ramp, ratio);
    EXPECT_EQ(down.size(), 44100u);
    // The last output sits at input position 44099 / 0.91875 ≈ 47999.0, within the ramp, so it is
    // still interpolated.
    EXPECT_NEAR(down[44099], 44099 / ratio / 48000.0, 1e-6);

    // ceil(21 × 9/7) is 28, but the 28th position already lies past the input: 27 samples.
    EXPECT_EQ(resample_audio(std::vector<float>(21, 0.25f), 9.0 / 7.0).size(), 27u);
}

TEST(NormalizeAudio, ScalesToTheTargetUnlessSilentOrThere) {
    const float nan = std::nanf("");
    struct {
        std::vector<float> in;
        std::vector<float> out;
    } cases[] = {
        {{}, {}},
        {{0.00005f, -0.00009f}, {0.00005f, -0.00009f}},  // silence is not amplified
        {{0.9f, -0.3f}, {0.9f, -0.3f}},
        {{0.90009f, 0.1f}, {0.90009f, 0.1f}},
        {{0.5f, -0.25f}, {0.5f * (0.9f / 0.5f), -0.25f * (0.9f / 0.5f)}},
        {{-2.0f, 1.0f}, {-2.0f * 0.45f, 0.45f}},
    };
    // 0.90009 is within 0.0001 of 0.9 and is left alone. For {−2, 1} the peak is 2, so the scale
    // is 0.9/2 = 0.45.
    for (const auto& c : cases) EXPECT_EQ(normalize_audio(c.in, 0.9f), c.out);
    auto withnan = normalize_audio(std::vector<float>{nan, 0.45f}, 0.9f);
    EXPECT_TRUE(std::isnan(withnan[0]));
    // The NaN is skipped for the peak and stays NaN, while 0.45 is scaled to 0.9.
    EXPECT_EQ(withnan[1], 0.9f);
}

TEST(MixSample, WeighsLimitsScalesAndTruncates) {
    const float nan = std::nanf("");
    struct {
        float mic, sys;
        std::int16_t out;
    } cases[] = {
        {0.9f, 0.9f, 29490}, {1, 1, 32767}, {-1, -1, -32767},   {2, 2, 32767},    {-5, 0, -32767},  {nan, 0, -32767},
        {0, nan, -32767},    {0, 0, 0},     {-0.5f, 0, -11468}, {0.5f, 0, 11468}, {0, 0.00001f, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dsp::mix_sample(c.mic, c.sys), c.out) << c.mic << " " << c.sys;
}

// The block kernels work four lanes at a time; each lane must do what the one-sample
// steps do, whatever the length and wherever NaNs, limits and signed zeros fall.
TEST(MergeKernels, BlocksMatchTheOneSampleSteps) {
    const float nan = std::nanf("");
    // The pool mixes NaN, values past ±1, a negative zero and tiny magnitudes. Lengths 0 to 13
    // fall below, on and past multiples of four lanes.
    const std::vector<float> pool = {0.5f, -0.75f, nan, 3.0f, -0.0f, 1.0f, -1.0f, 0.999f, -5.0f, 0.0001f, 2e-8f};
    for (std::size_t len = 0; len <= 13; ++len) {
        for (std::size_t shift = 0; shift < pool.size(); ++shift) {
            std::vector<float> a(len), b(len);
            for (std::size_t i = 0; i < len; ++i) {
                a[i] = pool[(i + shift) % pool.size()];
                // A different stride pairs each a value with a different b value across shifts.
                b[i] = pool[(3 * i + shift + 1) % pool.size()];
            }
            std::vector<std::int16_t> out(len);
            dsp::mix(a.data(), b.data(), len, out.data());
            // The starting value 0.25 is the floor that peak is given. The scalar loop skips NaN
            // because any comparison with NaN is false.
            float scalar_peak = 0.25f;
            for (std::size_t i = 0; i < len; ++i) {
                EXPECT_EQ(out[i], dsp::mix_sample(a[i], b[i])) << len << "/" << i;
                if (std::fabs(a[i]) > scalar_peak) scalar_peak = std::fabs(a[i]);
            }
            EXPECT_EQ(dsp::peak(a, 0.25f), scalar_peak) << len;
            std::vector<float> scaled = a;
            dsp::scale(scaled.data(), len, 0.37f);
            for (std::size_t i = 0; i < len; ++i) {
                if (!std::isnan(a[i])) {
                    // NaN lanes are skipped, since NaN never compares equal to itself.
                    EXPECT_EQ(scaled[i], a[i] * 0.37f);
                }
            }
        }
    }
    // The stereo down-mix and the 16-bit decode across their block sizes.
    std::vector<float> inter(2 * 203);
    // 203 frames is not a multiple of four, so the last block is partial.
    for (std::size_t i = 0; i < inter.size(); ++i) inter[i] = static_cast<float>(i % 17) * 0.1f - 0.8f;
    std::vector<float> mono(203);
    dsp::mono_frames(inter.data(), mono.size(), 2, mono.data());
    for (std::size_t f = 0; f < mono.size(); ++f) {
        float sum = 0.0f;
        sum += inter[2 * f];
        sum += inter[2 * f + 1];
        EXPECT_EQ(mono[f], sum / 2.0f);
    }
    Bytes raw = s16([] {
        std::vector<int> v;
        // Values run from −32768 up to 202 × 317 − 32768 = 31266, all within 16 bits.
        for (int i = 0; i < 203; ++i) v.push_back(i * 317 - 32768);
        return v;
    }());
    std::vector<float> dec(203);
    dsp::decode(dsp::Encoding::S16, reinterpret_cast<const std::byte*>(raw.data()), dec.size(), dec.data());
    // Each decoded sample must be its value over 32768, exactly as the one-sample decode computes
    // it.
    for (int i = 0; i < 203; ++i) EXPECT_EQ(dec[i], static_cast<float>(i * 317 - 32768) / 32768.0f);
}

}  // namespace
