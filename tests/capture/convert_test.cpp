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
