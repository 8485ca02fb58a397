// The recorders' WAV files: header forms, sizes before and after close, buffering, file mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "capture/capture_support.hpp"
#include "capture/wav_writer.hpp"

using namespace tesmors::audio;
using namespace capture_test;

// The debug form names each field, and the sample format is printed as Int or Float.
TEST(WavFormatText, DebugForm) {
    EXPECT_EQ(debug_string(WavFormat{1, 48000, 16, WavSampleFormat::Int}),
              "WavFormat { channels: 1, sample_rate: 48000, bits_per_sample: 16, sample_format: Int }");
    EXPECT_EQ(debug_string(WavFormat{2, 44100, 32, WavSampleFormat::Float}),
              "WavFormat { channels: 2, sample_rate: 44100, bits_per_sample: 32, sample_format: Float }");
}

TEST(WavWriter, HeaderFormsAndSizesFilledOnClose) {
    TempDir dir;
    // With one or two channels the writer uses tag 1 and a 44-byte header. Above that it uses tag
    // 0xFFFE and a 68-byte header whose mask sets the low channel bits, e.g. 3 gives 0x7 and 6
    // gives 0x3F. With 20 channels the mask stays at 0x3FFFF, the low 18 bits.
    struct Case {
        std::uint16_t channels;
        std::uint16_t tag;
        std::size_t header;
        std::uint32_t mask;  // extensible only
    } cases[] = {{1, 1, 44, 0}, {2, 1, 44, 0}, {3, 0xFFFE, 68, 0x7}, {6, 0xFFFE, 68, 0x3F}, {20, 0xFFFE, 68, 0x3FFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        auto path = dir / ("h" + std::to_string(c.channels) + ".wav");
        auto w = WavWriter::create(path, {c.channels, 44100, 16, WavSampleFormat::Int});
        ASSERT_TRUE(w) << w.error().chain();
        const int frames = 10;
        // Samples start at -7, so the first stored value checks that signed data is kept.
        for (int i = 0; i < frames * c.channels; ++i) ASSERT_TRUE((*w)->write_sample(static_cast<std::int16_t>(i - 7)));
        // Still all in the buffer: nothing reached the file yet.
        EXPECT_EQ(fs::file_size(path), 0u);
        ASSERT_TRUE((*w)->finalize());

        auto b = read_bytes(path);
        ASSERT_EQ(b.size(), c.header + 2u * frames * c.channels);
        Wav wav = read_wav(path);
        EXPECT_EQ(wav.format_tag, c.tag);
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.bits, 16);
        // Byte rate is rate times 2 bytes times channels, e.g. 44100 × 2 × 2 = 176400 for stereo.
        EXPECT_EQ(u32_at(b, 28), 44100u * 2 * c.channels);  // byte rate
        EXPECT_EQ(u16_at(b, 32), 2 * c.channels);           // block align
        EXPECT_EQ(wav.header_len, c.header);
        EXPECT_EQ(wav.data_size, 2u * frames * c.channels);
        // The RIFF size leaves out the 8 bytes of the RIFF tag and the size field itself.
        EXPECT_EQ(wav.riff_size, b.size() - 8);
        EXPECT_EQ(wav.samples.front(), -7);
        if (c.tag == 0xFFFE) {
            EXPECT_EQ(u32_at(b, 16), 40u);
            EXPECT_EQ(u16_at(b, 36), 22);  // extension size
            EXPECT_EQ(u16_at(b, 38), 16);  // valid bits
            EXPECT_EQ(u32_at(b, 40), c.mask);
            // The 16 bytes that follow the mask at offset 44 must match this table byte for byte.
            const unsigned char pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
            EXPECT_EQ(std::memcmp(b.data() + 44, pcm, 16), 0);
        } else {
            // The plain form has a 16-byte fmt chunk, while the extensible form above has a
            // 40-byte one.
            EXPECT_EQ(u32_at(b, 16), 16u);
        }
    }
}

TEST(WavWriter, HeaderSizesStayZeroUntilClosedAndOutputIsBuffered) {
    TempDir dir;
    auto path = dir / "buffered.wav";
    {
        auto w = WavWriter::create(path, {1, 48000, 16, WavSampleFormat::Int});
        ASSERT_TRUE(w);
        // 44 header bytes + 4074 samples fill the 8 KiB buffer exactly; one more flushes it.
        for (int i = 0; i < 4074; ++i) ASSERT_TRUE((*w)->write_sample(1));
        EXPECT_EQ(fs::file_size(path), 0u);
        ASSERT_TRUE((*w)->write_sample(2));
        // Only the full buffer reaches the file; the last sample's 2 bytes stay buffered.
        ASSERT_EQ(fs::file_size(path), 8192u);
        auto b = read_bytes(path);
        // Both size fields stay zero in the header until the writer is closed.
        EXPECT_EQ(u32_at(b, 4), 0u);   // RIFF size
        EXPECT_EQ(u32_at(b, 40), 0u);  // data size
        EXPECT_EQ((*w)->data_bytes(), 4075u * 2);
    }  // dropping the writer completes the file
    Wav wav = read_wav(path);
    EXPECT_EQ(wav.data_size, 4075u * 2);
    // The RIFF size is 36 plus the data size when the header is 44 bytes.
    EXPECT_EQ(wav.riff_size, 36u + 4075 * 2);
    ASSERT_EQ(wav.samples.size(), 4075u);
    EXPECT_EQ(wav.samples.back(), 2);
}

TEST(WavWriter, EmptyFileIsAValidHeaderOnly) {
    TempDir dir;
    auto path = dir / "empty.wav";
    { ASSERT_TRUE(WavWriter::create(path, {2, 48000, 16, WavSampleFormat::Int})); }
    auto b = read_bytes(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(u32_at(b, 4), 36u);
    EXPECT_EQ(u32_at(b, 40), 0u);
}

TEST(WavWriter, CreatesWithMode0666BeforeUmaskAndTruncates) {
    TempDir dir;
    auto path = dir / "mode.wav";
    {
        // A 1000-byte file with owner-only permissions must be truncated by create.
        std::ofstream(path) << std::string(1000, 'x');
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }
    ASSERT_TRUE(WavWriter::create(path, {1, 8000, 16, WavSampleFormat::Int}));
    EXPECT_EQ(fs::file_size(path), 44u);  // truncated, then the header

    // Creation uses mode 0666 minus the umask: umask 0 gives 0666 and umask 022 gives 0644. The
    // old umask is restored afterwards.
    mode_t old = umask(0);
    auto fresh = dir / "fresh.wav";
    { ASSERT_TRUE(WavWriter::create(fresh, {1, 8000, 16, WavSampleFormat::Int})); }
    umask(022);
    auto fresh2 = dir / "fresh2.wav";
    { ASSERT_TRUE(WavWriter::create(fresh2, {1, 8000, 16, WavSampleFormat::Int})); }
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(stat(fresh2.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WavWriter, FailsWhereTheFileCannotBeCreated) {
    TempDir dir;
    // Create fails for a missing parent folder, a path that is a folder, 24-bit integer samples
    // and zero channels.
    EXPECT_FALSE(WavWriter::create(dir / "missing" / "x.wav", {1, 8000, 16, WavSampleFormat::Int}));
    EXPECT_FALSE(WavWriter::create(dir.path(), {1, 8000, 16, WavSampleFormat::Int}));  // a folder
    EXPECT_FALSE(WavWriter::create(dir / "f.wav", {1, 8000, 24, WavSampleFormat::Int}));
    EXPECT_FALSE(WavWriter::create(dir / "z.wav", {0, 8000, 16, WavSampleFormat::Int}));
}

TEST(WavWriter, AFailedWriteLosesTheSampleButNotTheCount) {
    // /dev/full takes the open but fails every write.
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    auto w = WavWriter::create("/dev/full", {1, 8000, 16, WavSampleFormat::Int});
    ASSERT_TRUE(w);
    int failures = 0;
    for (int i = 0; i < 5000; ++i)
        if (!(*w)->write_sample(1)) ++failures;
    EXPECT_GT(failures, 0);
    // The data byte count grows by 2 only for writes that report success.
    EXPECT_EQ((*w)->data_bytes(), static_cast<std::uint32_t>(2 * (5000 - failures)));
}
