/*
 * Exercises WavReader::open, which parses the header, finds the data chunk and reports a WavFormat
 * and a sample count. It also exercises decode_wav_samples, which turns an opened reader's samples
 * into floats. Files are built with the wavfix helpers, so each test can state exact header bytes.
 * The tests cover every header form that opens, each refusal with its message, the float scale of
 * each decoded encoding and chunks around the data. They also cover headers left unfinished by a
 * stopped recorder, and rewinding to decode a second time.
 */
#include "library/wav_reader.hpp"

#include <gtest/gtest.h>

#include "library/merge.hpp"
#include "library/wav_fixture.hpp"

using namespace tesmors::library;
using namespace wavfix;

namespace {

// Uses EXPECT rather than ASSERT because ASSERT only works in functions returning void. On failure
// an empty vector is returned, which then also fails the caller's comparison.
std::vector<float> read_all(const std::filesystem::path& p) {
    auto r = WavReader::open(p);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return {};
    auto v = decode_wav_samples(*r);
    EXPECT_TRUE(v);
    return v ? *v : std::vector<float>{};
}

TEST(WavReader, ReadsTheFormatOfEveryHeaderForm) {
    struct Case {
        Spec spec;
        WavFormat expected;
    } cases[] = {
        {{1, 48000, 16, Fmt::Pcm}, {1, 48000, 16, SampleFormat::Int}},
        {{2, 44100, 16, Fmt::Pcm}, {2, 44100, 16, SampleFormat::Int}},
        {{4, 48000, 16, Fmt::Extensible}, {4, 48000, 16, SampleFormat::Int}},
        {{2, 48000, 32, Fmt::Float}, {2, 48000, 32, SampleFormat::Float}},
        {{3, 96000, 32, Fmt::ExtensibleFloat}, {3, 96000, 32, SampleFormat::Float}},
        {{1, 8000, 8, Fmt::Pcm}, {1, 8000, 8, SampleFormat::Int}},
        {{1, 48000, 24, Fmt::Pcm}, {1, 48000, 24, SampleFormat::Int}},
        {{2, 44100, 32, Fmt::Pcm}, {2, 44100, 32, SampleFormat::Int}},  // opens; the merge refuses it
        {{1, 0, 16, Fmt::Pcm}, {1, 0, 16, SampleFormat::Int}},          // a rate of 0 is the caller's concern
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "a.wav", wav_bytes(c.spec, Bytes(c.spec.channels * (c.spec.bits / 8) * 3)));
        auto r = WavReader::open(dir / "a.wav");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->format(), c.expected) << debug_string(c.expected);
        // sample_count counts every channel's sample: 4 channels × 3 frames give 12.
        EXPECT_EQ(r->sample_count(), c.spec.channels * 3u);
    }
}

TEST(WavReader, DebugFormNamesTheFourFields) {
    EXPECT_EQ(debug_string({2, 44100, 32, SampleFormat::Int}),
              "WavFormat { channels: 2, sample_rate: 44100, bits_per_sample: 32, sample_format: Int }");
    EXPECT_EQ(debug_string({1, 48000, 32, SampleFormat::Float}),
              "WavFormat { channels: 1, sample_rate: 48000, bits_per_sample: 32, sample_format: Float }");
}

// The offsets patched by `body` are the format tag at 20, channels at 22 and bits per sample at
// 34. For the extensible form, valid bits are at 38 and the sub-format code at 44. These follow
// from 12 bytes of RIFF header and 8 of fmt chunk header, then the fields in order.
TEST(WavReader, RefusesWhatItCannotRead) {
    auto body = [](Bytes b, std::size_t at, std::uint16_t v) {
        b[at] = v & 0xFF;
        b[at + 1] = v >> 8;
        return b;
    };
    const Bytes good = wav_bytes({1, 48000, 16}, s16({1, 2}));
    const Bytes ext = wav_bytes({3, 48000, 16, Fmt::Extensible}, s16({1, 2, 3}));
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"empty file", {}, "Ill-formed WAVE file: no RIFF tag found"},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "Ill-formed WAVE file: no RIFF tag found"},
        {"not WAVE", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
         "Ill-formed WAVE file: no WAVE tag found"},
        {"no chunks", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "Ill-formed WAVE file: no fmt chunk found"},
        {"0 channels", body(good, 22, 0), "Ill-formed WAVE file: number of channels is 0"},
        {"0 bits", body(good, 34, 0), "Ill-formed WAVE file: bits per sample is 0"},
        {"ADPCM tag", body(good, 20, 2), "The wave format of the file is not supported."},
        {"12-bit", body(good, 34, 12), "The wave format of the file is not supported."},
        {"64-bit float", wav_bytes({1, 48000, 64, Fmt::Float}, Bytes(16)),
         "The wave format of the file is not supported."},
        {"unknown sub-format", body(ext, 44, 2), "The wave format of the file is not supported."},
        {"narrow valid bits", body(ext, 38, 12), "The wave format of the file is not supported."},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "a.wav", c.bytes);
        auto r = WavReader::open(dir / "a.wav");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // A missing file and a folder fail with the system's own message text, with no 'Ill-formed'
    // prefix.
    auto missing = WavReader::open(dir / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    std::filesystem::create_directory(dir / "d.wav");
    auto directory = WavReader::open(dir / "d.wav");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), "Is a directory");
}

// Integers are scaled by dividing by 2^(bits-1), and 8-bit values first lose their 128 offset. So
// 64 becomes -64/128 = -0.5, 16384 becomes 0.5, and the 24-bit bytes 00 00 40 are 0x400000 =
// 4194304, also 0.5. Floats pass through unclamped, so -2.0 and 1.5 stay as they are.
TEST(WavReader, DecodesEachEncodingToFloats) {
    TempDir dir;
    struct Case {
        Spec spec;
        Bytes data;
        std::vector<float> expected;
    } cases[] = {
        {{1, 8000, 8}, Bytes{0, 128, 255, 64}, {-1.0f, 0.0f, 127.0f / 128, -0.5f}},
        {{1, 48000, 16}, s16({-32768, 0, 16384, 32767, -1}), {-1.0f, 0.0f, 0.5f, 32767.0f / 32768, -1.0f / 32768}},
        {{1, 48000, 24},
         Bytes{0, 0, 0x80, 0xFF, 0xFF, 0x7F, 0, 0, 0x40, 0xFF, 0xFF, 0xFF},
         {-1.0f, 8388607.0f / 8388608, 0.5f, -1.0f / 8388608}},
        {{1, 48000, 32, Fmt::Float}, f32({0.25f, -2.0f, 1.5f}), {0.25f, -2.0f, 1.5f}},
        {{3, 48000, 16, Fmt::Extensible}, s16({1, 2, 3}), {1.0f / 32768, 2.0f / 32768, 3.0f / 32768}},
    };
    for (const auto& c : cases) {
        write_file(dir / "a.wav", wav_bytes(c.spec, c.data));
        EXPECT_EQ(read_all(dir / "a.wav"), c.expected) << c.spec.bits;
    }
    // This opens like any 32-bit integer file in the format test, yet decode_wav_samples refuses
    // it.
    write_file(dir / "a.wav", wav_bytes({1, 48000, 32}, Bytes(8)));
    auto r = WavReader::open(dir / "a.wav");
    ASSERT_TRUE(r);
    EXPECT_FALSE(decode_wav_samples(*r)) << "32-bit integer is not decoded";
}

// The reader must step over an odd-sized chunk and its pad byte: LIST of size 3 takes 8 + 3 + 1 =
// 12 bytes before the data chunk. The same chunk after the data is not read as samples.
TEST(WavReader, SkipsChunksAroundTheData) {
    TempDir dir;
    Bytes list;
    put_tag(list, "LIST");
    put32(list, 3);
    list.insert(list.end(), {'a', 'b', 'c', 0});  // odd size, padded
    write_file(dir / "a.wav", wav_bytes({1, 48000, 16}, s16({100, 200}), {.before_data = list, .after_data = list}));
    EXPECT_EQ(read_all(dir / "a.wav"), (std::vector<float>{100.0f / 32768, 200.0f / 32768}));
}

// A recorder that died leaves its header as it was written at the start: both sizes 0.
// Whatever frames reached the disk are the meeting.
TEST(WavReader, ReadsTheDataOfAFileWhoseHeaderWasNeverCompleted) {
    // A data size of 0 means the samples run to the end of the file, cut down to whole frames: 5
    // stereo samples give 4, and 5 bytes of 16-bit mono give 2. A non-zero data size is used as
    // written, both short of the end (4 bytes give 2 of the 6 samples present) and past it (100
    // bytes give 50).
    TempDir dir;
    struct Case {
        const char* what;
        Spec spec;
        Bytes data;
        Layout layout;
        std::uint64_t count;
    } cases[] = {
        {"sizes 0", {1, 48000, 16}, s16({1, 2, 3, 4, 5}), {.riff_size = 0, .data_size = 0}, 5},
        {"sizes 0, stereo, partial frame at the end",
         {2, 48000, 16},
         s16({1, 2, 3, 4, 5}),
         {.riff_size = 0, .data_size = 0},
         4},
        {"sizes 0, half a sample at the end",
         {1, 48000, 16},
         Bytes{1, 0, 2, 0, 3},
         {.riff_size = 0, .data_size = 0},
         2},
        {"sizes 0, extensible",
         {3, 48000, 16, Fmt::Extensible},
         s16({1, 2, 3, 4, 5, 6}),
         {.riff_size = 0, .data_size = 0},
         6},
        {"data size 0, RIFF size of an empty file",
         {1, 48000, 16},
         s16({1, 2, 3}),
         {.riff_size = 36, .data_size = 0},
         3},
        // Complete files read as their header says.
        {"complete", {1, 48000, 16}, s16({1, 2, 3}), {}, 3},
        {"complete, bytes outside the RIFF chunk",
         {1, 48000, 16},
         s16({1, 2, 3, 4, 5, 6}),
         {.riff_size = 36 + 4, .data_size = 4},
         2},
        {"complete, stereo, a stray byte after the RIFF chunk",
         {2, 48000, 16},
         Bytes{1, 0, 2, 0, 3, 0, 4, 0, 0x7F},
         {.riff_size = 36 + 8, .data_size = 8},
         4},
        {"complete, chunk after the data",
         {1, 48000, 16},
         s16({1, 2, 3}),
         {.after_data = Bytes{'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y'}},
         3},
        {"complete, odd size with its pad byte", {1, 8000, 8}, Bytes{1, 2, 3}, {.after_data = Bytes{0}}, 3},
        {"complete and empty", {1, 48000, 16}, {}, {}, 0},
        {"header longer than the data", {1, 48000, 16}, s16({1, 2}), {.data_size = 100}, 50},
    };
    for (const auto& c : cases) {
        write_file(dir / "a.wav", wav_bytes(c.spec, c.data, c.layout));
        auto r = WavReader::open(dir / "a.wav");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->sample_count(), c.count) << c.what;
    }
    // A truncated file yields the samples present.
    write_file(dir / "a.wav", wav_bytes({1, 48000, 16}, s16({7, 8}), {.data_size = 100}));
    // sample_count follows the header's 50, but decoding stops at the end of the file, so only the
    // two samples present come back.
    EXPECT_EQ(read_all(dir / "a.wav"), (std::vector<float>{7.0f / 32768, 8.0f / 32768}));
    // And the recovered file's samples are the ones written.
    write_file(dir / "a.wav", wav_bytes({2, 48000, 16}, s16({1, 2, 3, 4, 5}), {.riff_size = 0, .data_size = 0}));
    // The fifth sample would start an unfinished stereo frame, so it is dropped.
    EXPECT_EQ(read_all(dir / "a.wav"), (std::vector<float>{1.0f / 32768, 2.0f / 32768, 3.0f / 32768, 4.0f / 32768}));
}

// rewind goes back to the first sample, so a second decode yields the same 3 values.
TEST(WavReader, RewindReadsTheSameSamplesAgain) {
    TempDir dir;
    write_file(dir / "a.wav", wav_bytes({1, 48000, 16}, s16({5, 6, 7})));
    auto r = WavReader::open(dir / "a.wav");
    ASSERT_TRUE(r);
    auto first = decode_wav_samples(*r);
    ASSERT_TRUE(r->rewind());
    auto second = decode_wav_samples(*r);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->size(), 3u);
}

}  // namespace
