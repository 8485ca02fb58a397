/*
 * These tests drive a RecordingTimer through the `timer` functions, passing the time in each call
 * so no real clock is used. `start` does nothing while a timer is running. `stop` clears the start
 * time but keeps the title, and `rename` works whether the timer runs or not. `snapshot` reports
 * whole seconds since the start, or 0 when stopped. The last test pins the JSON key order.
 */
#include "shell/timer.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tesmors::RecordingTimer;
namespace timer = tesmors::timer;

TEST(RecordingTimer, StateTable) {
    // A fixed point 100 s past the clock's epoch, so every elapsed value below comes from plain
    // arithmetic.
    const auto t0 = tesmors::TimerClock::time_point{} + 100s;
    RecordingTimer t;
    auto s = timer::snapshot(t, t0);
    EXPECT_FALSE(s.is_recording);
    EXPECT_EQ(s.elapsed_seconds, 0u);
    EXPECT_EQ(s.title, "");

    timer::start(t, "A", t0);
    EXPECT_EQ(timer::snapshot(t, t0).elapsed_seconds, 0u);
    EXPECT_EQ(timer::snapshot(t, t0 + 1900ms).elapsed_seconds, 1u);  // rounded down

    // A running timer keeps its start and title.
    timer::start(t, "B", t0 + 1s);
    s = timer::snapshot(t, t0 + 1s);
    EXPECT_TRUE(s.is_recording);
    EXPECT_EQ(s.elapsed_seconds, 1u);
    EXPECT_EQ(s.title, "A");

    timer::rename(t, "C");
    EXPECT_EQ(timer::snapshot(t, t0 + 2s).title, "C");
    // Renaming leaves the start time alone, so elapsed still counts from t0.
    EXPECT_EQ(timer::snapshot(t, t0 + 2s).elapsed_seconds, 2u);

    timer::stop(t);
    s = timer::snapshot(t, t0 + 5s);
    EXPECT_FALSE(s.is_recording);
    EXPECT_EQ(s.elapsed_seconds, 0u);
    EXPECT_EQ(s.title, "C");
    EXPECT_FALSE(t.start_time.has_value());

    // Stopping a stopped timer changes nothing; a new start counts from zero with the new title.
    timer::stop(t);
    timer::start(t, "D", t0 + 10s);
    s = timer::snapshot(t, t0 + 10s);
    EXPECT_TRUE(s.is_recording);
    EXPECT_EQ(s.elapsed_seconds, 0u);
    EXPECT_EQ(s.title, "D");

    // Renaming while stopped.
    RecordingTimer u;
    // Renaming a timer that was never started only sets the title, and an empty title is accepted.
    timer::rename(u, "");
    timer::rename(u, "E");
    s = timer::snapshot(u, t0);
    EXPECT_FALSE(s.is_recording);
    EXPECT_EQ(s.title, "E");
}

TEST(RecordingTimer, JsonKeyOrder) {
    tesmors::TimerState s{true, 42, "Ünïcode \"q\""};
    // Keys come out in field order, the quote is escaped, and non-ASCII UTF-8 passes through as
    // raw bytes.
    EXPECT_EQ(tesmors::to_json_text(s), R"({"is_recording":true,"elapsed_seconds":42,"title":"Ünïcode \"q\""})");
}
