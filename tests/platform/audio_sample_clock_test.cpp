// The record stream's sample clock, on made-up instants: 48 kHz, 20 ms blocks (960 frames).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/audio/pulse.hpp"

using tesmors::platform::audio::pulse::SampleClock;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::size_t kBlock = 960;

// Delivers one block at `now` as the stream does and answers the time given to its first frame.
std::int64_t deliver(SampleClock& c, std::int64_t now) {
    c.keep_time(now, kBlock);
    const std::int64_t at = c.clock_ns();
    c.frames += kBlock;
    return at;
}

}  // namespace

TEST(SampleClock, NoBlockIsDatedAfterItArrived) {
    // A busy start: the first 300 ms arrive at once, then every block comes on time. The clock
    // starts from the first block and must move back for the ones held with it.
    SampleClock c{48000};
    const std::int64_t t0 = 1'000 * kMs;
    for (int i = 0; i < 15; ++i) {
        const std::int64_t at = deliver(c, t0 + 300 * kMs);
        EXPECT_LE(at + 20 * kMs, t0 + 300 * kMs) << "held block " << i;
    }
    for (int i = 15; i < 100; ++i) {
        const std::int64_t now = t0 + (i + 1) * 20 * kMs;
        const std::int64_t at = deliver(c, now);
        EXPECT_LE(at + 20 * kMs, now) << "block " << i;
        EXPECT_GE(at + 20 * kMs, now - 1 * kMs) << "block " << i;  // and not behind either
    }
}

TEST(SampleClock, FollowsTheSourceThroughSilenceStallsAndLateDeliveries) {
    struct Case {
        const char* what;
        std::int64_t pause_ms;    // nothing arrives for this long after block 50
        std::int64_t held_every;  // then the held-back blocks arrive this many ms apart (0: none held)
        std::int64_t behind_ms;   // how far the clock then stays behind the wall clock
    };
    const Case cases[] = {
        {"a suspended source: the clock moves on over the silence", 1000, 0, 0},
        {"a short silence stays below the gap's length", 150, 0, 150},
        {"a late delivery all at once", 400, 1, 0},
        // The held blocks trickle in for longer than the window, so the lag looks like a gap;
        // the blocks that follow would then be dated in the future.
        {"a long stall of this process, caught up slowly", 1000, 12, 0},
    };
    for (const Case& k : cases) {
        SampleClock c{48000};
        std::int64_t now = 5'000 * kMs;
        deliver(c, now);
        for (int i = 1; i <= 50; ++i) deliver(c, now += 20 * kMs);
        now += k.pause_ms * kMs;
        if (k.held_every > 0) {
            for (std::int64_t held = 0; held < k.pause_ms; held += 20) deliver(c, now += k.held_every * kMs);
        }
        for (int i = 0; i < 100; ++i) {
            now += 20 * kMs;
            const std::int64_t at = deliver(c, now);
            ASSERT_LE(at + 20 * kMs, now) << k.what << ": block " << i << " dated after it arrived";
        }
        // The next frame is due now, or `behind_ms` earlier.
        EXPECT_NEAR(static_cast<double>(now - c.clock_ns()) / kMs, static_cast<double>(k.behind_ms), 25.0) << k.what;
    }
}
