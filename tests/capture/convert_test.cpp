// Float and 16-bit samples to the 16-bit samples of the files, and the down-mix to mono.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "capture/convert.hpp"

using namespace tesmors::audio;

TEST(FloatToI16, RoundsAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        std::int16_t out;
    } cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {1.5f, 32767},
        {-1.5f, -32768},
        {0.0f, 0},
        {nan, -32768},
        {inf, 32767},
        {-inf, -32768},
        // halves go away from zero: 16383.5 / 32767 and its negative
        {16383.5f / 32767.0f, 16384},
        {-16383.5f / 32767.0f, -16384},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_i16(c.in), c.out) << "input " << c.in;
}

TEST(I16ToI16, GoesThroughFloatAndIsNotLossless) {
    struct Case {
        std::int16_t in, out;
    } cases[] = {{32767, 32766}, {-32768, -32767}, {16384, 16384}, {1, 1}, {-1, -1}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(i16_to_i16(c.in), c.out) << "input " << c.in;
}

TEST(AudioToMono, AveragesClampedFramesAndDropsPartialOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(audio_to_mono(std::vector<float>{0.1f, 0.2f}, 0).empty());
    EXPECT_TRUE(audio_to_mono(std::vector<float>{}, 2).empty());

    auto five = audio_to_mono(std::vector<float>{0.2f, 0.4f, -0.2f, -0.6f, 1.0f}, 2);
    ASSERT_EQ(five.size(), 2u);
    EXPECT_FLOAT_EQ(five[0], 0.3f);
    EXPECT_FLOAT_EQ(five[1], -0.4f);

    EXPECT_EQ(audio_to_mono(std::vector<float>{1.5f, 0.5f}, 2), std::vector<float>{0.75f});
    EXPECT_EQ(audio_to_mono(std::vector<float>{nan, 1.0f}, 2), std::vector<float>{0.0f});
    EXPECT_EQ(audio_to_mono(std::vector<float>{-3.0f, -3.0f}, 2), std::vector<float>{-1.0f});
    EXPECT_EQ(audio_to_mono(std::vector<float>{0.25f, -0.5f}, 1), (std::vector<float>{0.25f, -0.5f}));
    auto three = audio_to_mono(std::vector<float>{0.3f, 0.3f, 0.9f}, 3);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_FLOAT_EQ(three[0], 0.5f);
}

TEST(FloatToI16, MatchesRoundThenLimitEverywhere) {
    auto reference = [](float x) {
        float y = std::round(x * 32767.0f);
        y = y >= -32768.0f ? y : -32768.0f;
        y = y <= 32767.0f ? y : 32767.0f;
        return static_cast<std::int16_t>(y);
    };
    // Every float whose product lies near a half step, across the whole range and beyond.
    long checked = 0;
    for (int k = -32800; k <= 32800; ++k) {
        float centre = (static_cast<float>(k) + 0.5f) / 32767.0f;
        float v = centre;
        for (int n = 0; n < 4; ++n) v = std::nextafter(v, -10.0f);
        for (int n = 0; n < 9; ++n, v = std::nextafter(v, 10.0f)) {
            ASSERT_EQ(float_to_i16(v), reference(v)) << v;
            ++checked;
        }
    }
    // And a sweep of every 4096th bit pattern (all magnitudes, both signs, NaNs, infinities).
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093) {
        float v;
        auto b = static_cast<std::uint32_t>(bits);
        std::memcpy(&v, &b, sizeof v);
        ASSERT_EQ(float_to_i16(v), reference(v)) << v;
        ++checked;
    }
    EXPECT_GT(checked, 1'000'000);
}

namespace {

// The conversion as specified: round half away from zero, then limit (NaN to the bottom).
std::int16_t reference_i16(float x) {
    float y = std::round(x * 32767.0f);
    y = y >= -32768.0f ? y : -32768.0f;
    y = y <= 32767.0f ? y : 32767.0f;
    return static_cast<std::int16_t>(y);
}

// float_to_i16 of audio_to_mono, frame by frame: what the system recorder wrote per sample.
std::vector<std::int16_t> reference_mono(const std::vector<float>& in, std::uint16_t channels) {
    std::vector<std::int16_t> out;
    for (float v : audio_to_mono(in, channels)) out.push_back(reference_i16(v));
    return out;
}

// Floats at the edges: every rounding boundary of the 16-bit grid with its neighbours, the
// limits and beyond, zeros, subnormals, NaNs and infinities.
std::vector<float> edge_floats() {
    std::vector<float> v;
    for (int k = -32800; k <= 32800; ++k) {
        float f = (static_cast<float>(k) + 0.5f) / 32767.0f;
        for (int n = 0; n < 3; ++n) f = std::nextafter(f, -10.0f);
        for (int n = 0; n < 7; ++n, f = std::nextafter(f, 10.0f)) v.push_back(f);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float f : {0.0f,
                    -0.0f,
                    1.0f,
                    -1.0f,
                    1.5f,
                    -1.5f,
                    32768.0f / 32767.0f,
                    -32768.0f / 32767.0f,
                    std::nextafter(1.0f, 2.0f),
                    std::nextafter(-1.0f, -2.0f),
                    std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::lowest(),
                    std::numeric_limits<float>::denorm_min(),
                    -std::numeric_limits<float>::denorm_min(),
                    std::numeric_limits<float>::min(),
                    nan,
                    -nan,
                    std::numeric_limits<float>::signaling_NaN(),
                    inf,
                    -inf})
        v.push_back(f);
    return v;
}

}  // namespace

TEST(BlockConversion, EqualsThePerSampleConversionOnTheEdges) {
    const std::vector<float> floats = edge_floats();
    std::vector<std::int16_t> all_i16;
    for (int s = -32768; s <= 32767; ++s) all_i16.push_back(static_cast<std::int16_t>(s));

    // Every start and length around the vector width, so the loops' tails are covered too.
    for (std::size_t skip = 0; skip < 4; ++skip) {
        SCOPED_TRACE("skip " + std::to_string(skip));
        const std::size_t n = floats.size() - skip - (skip * 3) % 5;
        std::vector<std::int16_t> out(n);
        float_block_to_i16(floats.data() + skip, n, out.data());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], reference_i16(floats[skip + i])) << "float " << floats[skip + i];

        const std::size_t m = all_i16.size() - skip;
        std::vector<std::int16_t> out16(m);
        i16_block_to_i16(all_i16.data() + skip, m, out16.data());
        for (std::size_t i = 0; i < m; ++i)
            ASSERT_EQ(out16[i], reference_i16(static_cast<float>(all_i16[skip + i]) * kI16ToFloat))
                << "sample " << all_i16[skip + i];
    }

    // The down-mix fused with the conversion, for float and 16-bit input.
    std::vector<float> scaled_i16;  // the 16-bit input as the system recorder reads it
    for (std::int16_t s : all_i16) scaled_i16.push_back(clamp_unit(static_cast<float>(s) * kI16ToFloat));
    for (std::uint16_t channels : {1, 2, 3, 6}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        const std::size_t frames = floats.size() / channels;
        std::vector<std::int16_t> out(frames);
        mono_block_to_i16(floats.data(), frames, channels, out.data());
        EXPECT_EQ(out, reference_mono(floats, channels));

        const std::size_t frames16 = all_i16.size() / channels;
        std::vector<std::int16_t> out16(frames16);
        mono_block_to_i16(all_i16.data(), frames16, channels, out16.data());
        EXPECT_EQ(out16, reference_mono(scaled_i16, channels));
    }
    // Nothing for no channels.
    std::int16_t untouched = 7;
    mono_block_to_i16(floats.data(), 1, 0, &untouched);
    EXPECT_EQ(untouched, 7);
}
