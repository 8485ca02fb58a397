/*
 * Pins down parse_recording_timestamp, format_recording_timestamp and format_rfc3339_utc over
 * RecordingTime values, which hold whole UTC seconds plus a separate nanosecond part. Parsing is
 * checked on the exact value returned and on every line printed to stdout, because the parser logs
 * each step and the reason for any refusal. The formatters are checked for three things. The first
 * is truncation to milliseconds in the file stamp. The second is the width of the fraction in RFC
 * 3339 output. The third is a round trip through a generated file name, and an instant that
 * crosses below year 0.
 */
#include "library/timestamp.hpp"

#include <gtest/gtest.h>

using namespace tesmors::library;
namespace chr = std::chrono;

namespace {

// Builds an instant from UTC calendar fields with chrono's civil-date types; `nanos` goes into the
// fraction field, not into the seconds.
RecordingTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t nanos = 0) {
    auto day = chr::sys_days{chr::year{y} / chr::month{mo} / chr::day{d}};
    return {chr::sys_seconds{day + chr::hours{h} + chr::minutes{mi} + chr::seconds{s}}, nanos};
}

struct ParseCase {
    std::string name;
    std::optional<RecordingTime> expected;
    std::string output;  // every printed line
};

class ParseTimestamp : public ::testing::TestWithParam<ParseCase> {};

// Capture wraps only the parse call, so the expected text must match its output exactly, down to
// the last newline.
TEST_P(ParseTimestamp, ReturnsTheInstantAndPrintsEachStep) {
    const auto& c = GetParam();
    ::testing::internal::CaptureStdout();
    auto t = parse_recording_timestamp(c.name);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(t, c.expected) << c.name;
    EXPECT_EQ(out, c.output) << c.name;
}

// 2025-01-31 14:05:09.123 UTC, which the file form and the matching RFC 3339 spellings below all
// parse to.
const RecordingTime k140509_123 = utc(2025, 1, 31, 14, 5, 9, 123'000'000);

// The prefix is checked before the suffix and is case-sensitive: an empty name fails the prefix,
// merged-recording- alone fails the suffix, and .WAV is refused. The text in between is logged,
// then parsed. RFC 3339 input returns the UTC instant: 16:05:09+02:00 is 14:05:09Z, and
// 00:30-01:30 is 02:00Z. A fraction of .5 is printed as .500. The file form needs a real date
// (2025-02-29 fails while 2024-02-29 passes), hours up to 23, exactly three millisecond digits,
// the Z and two-digit months. A colon form with neither Z nor an offset is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseTimestamp,
    ::testing::Values(
        ParseCase{"merged-recording-2025-01-31T14-05-09-123Z.wav", k140509_123,
                  "Attempting to parse date string: 2025-01-31T14-05-09-123Z\n"
                  "Successfully parsed filename date: 2025-01-31 14:05:09.123\n"},
        ParseCase{"mic-recording-2025-01-31T14-05-09-123Z.wav", k140509_123,
                  "Attempting to parse date string: 2025-01-31T14-05-09-123Z\n"
                  "Successfully parsed filename date: 2025-01-31 14:05:09.123\n"},
        ParseCase{"sys-recording-2025-01-31T14-05-09-123Z.wav", k140509_123,
                  "Attempting to parse date string: 2025-01-31T14-05-09-123Z\n"
                  "Successfully parsed filename date: 2025-01-31 14:05:09.123\n"},
        // Milliseconds of 000 are not printed.
        ParseCase{"merged-recording-2025-01-31T14-05-09-000Z.wav", utc(2025, 1, 31, 14, 5, 9),
                  "Attempting to parse date string: 2025-01-31T14-05-09-000Z\n"
                  "Successfully parsed filename date: 2025-01-31 14:05:09\n"},
        // RFC 3339 goes first and keeps its offset.
        ParseCase{"merged-recording-2025-01-31T16:05:09+02:00.wav", utc(2025, 1, 31, 14, 5, 9),
                  "Attempting to parse date string: 2025-01-31T16:05:09+02:00\n"
                  "Successfully parsed ISO date: 2025-01-31 16:05:09 +02:00\n"},
        ParseCase{"merged-recording-2025-01-31T14:05:09.123Z.wav", k140509_123,
                  "Attempting to parse date string: 2025-01-31T14:05:09.123Z\n"
                  "Successfully parsed ISO date: 2025-01-31 14:05:09.123 +00:00\n"},
        ParseCase{"merged-recording-2025-01-01T00:30:00.5-01:30.wav", utc(2025, 1, 1, 2, 0, 0, 500'000'000),
                  "Attempting to parse date string: 2025-01-01T00:30:00.5-01:30\n"
                  "Successfully parsed ISO date: 2025-01-01 00:30:00.500 -01:30\n"},
        // Fractions: 6 and 9 digits when not whole milliseconds; digits past the 9th dropped.
        ParseCase{"merged-recording-2025-01-31T14:05:09.000250Z.wav", utc(2025, 1, 31, 14, 5, 9, 250'000),
                  "Attempting to parse date string: 2025-01-31T14:05:09.000250Z\n"
                  "Successfully parsed ISO date: 2025-01-31 14:05:09.000250 +00:00\n"},
        ParseCase{"merged-recording-2025-01-31T14:05:09.1234567891Z.wav", utc(2025, 1, 31, 14, 5, 9, 123'456'789),
                  "Attempting to parse date string: 2025-01-31T14:05:09.1234567891Z\n"
                  "Successfully parsed ISO date: 2025-01-31 14:05:09.123456789 +00:00\n"},
        ParseCase{"merged-recording-2025-01-31T14-05-09-123Z.WAV", std::nullopt,
                  "No .wav extension found in filename: merged-recording-2025-01-31T14-05-09-123Z.WAV\n"},
        ParseCase{"recording-2025-01-31T14-05-09-123Z.wav", std::nullopt,
                  "No valid prefix found in filename: recording-2025-01-31T14-05-09-123Z.wav\n"},
        ParseCase{"merged-recordinG-2025-01-31T14-05-09-123Z.wav", std::nullopt,
                  "No valid prefix found in filename: merged-recordinG-2025-01-31T14-05-09-123Z.wav\n"},
        ParseCase{"merged-recording-.wav", std::nullopt,
                  "Attempting to parse date string: \n"
                  "Failed to parse date string: \n"},
        ParseCase{"merged-recording-", std::nullopt, "No .wav extension found in filename: merged-recording-\n"},
        ParseCase{"mic-recording-", std::nullopt, "No .wav extension found in filename: mic-recording-\n"},
        ParseCase{"", std::nullopt, "No valid prefix found in filename: \n"},
        // Fields out of range, wrong widths and missing letters.
        ParseCase{"merged-recording-2025-02-29T14-05-09-123Z.wav", std::nullopt,
                  "Attempting to parse date string: 2025-02-29T14-05-09-123Z\n"
                  "Failed to parse date string: 2025-02-29T14-05-09-123Z\n"},
        ParseCase{"merged-recording-2024-02-29T23-59-59-999Z.wav", utc(2024, 2, 29, 23, 59, 59, 999'000'000),
                  "Attempting to parse date string: 2024-02-29T23-59-59-999Z\n"
                  "Successfully parsed filename date: 2024-02-29 23:59:59.999\n"},
        ParseCase{"merged-recording-2025-01-31T24-00-00-000Z.wav", std::nullopt,
                  "Attempting to parse date string: 2025-01-31T24-00-00-000Z\n"
                  "Failed to parse date string: 2025-01-31T24-00-00-000Z\n"},
        ParseCase{"merged-recording-2025-01-31T14-05-09-12Z.wav", std::nullopt,
                  "Attempting to parse date string: 2025-01-31T14-05-09-12Z\n"
                  "Failed to parse date string: 2025-01-31T14-05-09-12Z\n"},
        ParseCase{"merged-recording-2025-01-31T14-05-09-123.wav", std::nullopt,
                  "Attempting to parse date string: 2025-01-31T14-05-09-123\n"
                  "Failed to parse date string: 2025-01-31T14-05-09-123\n"},
        ParseCase{"merged-recording-2025-01-31T14:05:09.wav", std::nullopt,
                  "Attempting to parse date string: 2025-01-31T14:05:09\n"
                  "Failed to parse date string: 2025-01-31T14:05:09\n"},
        ParseCase{"merged-recording-2025-1-31T14-05-09-123Z.wav", std::nullopt,
                  "Attempting to parse date string: 2025-1-31T14-05-09-123Z\n"
                  "Failed to parse date string: 2025-1-31T14-05-09-123Z\n"}));

// The file stamp keeps whole milliseconds by cutting, not rounding: 123,999,999 ns gives 123.
// Reading a generated name back therefore gives the same second and the nanoseconds floored to a
// millisecond; for example, 456,789,012 comes back as 456,000,000.
TEST(FormatTimestamp, FileStampTruncatesToMilliseconds) {
    EXPECT_EQ(format_recording_timestamp(utc(2025, 1, 31, 14, 5, 9, 123'999'999)), "2025-01-31T14-05-09-123Z");
    EXPECT_EQ(format_recording_timestamp(utc(1999, 12, 31, 0, 0, 0)), "1999-12-31T00-00-00-000Z");
    // What the merge writes is read back as the same millisecond.
    auto now = now_utc();
    auto name = "merged-recording-" + format_recording_timestamp(now) + ".wav";
    ::testing::internal::CaptureStdout();
    auto back = parse_recording_timestamp(name);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seconds, now.seconds);
    EXPECT_EQ(back->nanos, now.nanos / 1'000'000 * 1'000'000);
}

// Fractions come in groups of three digits: 3 for whole milliseconds, otherwise 6 for whole
// microseconds, otherwise 9. So 100,000,000 ns prints as .100 and 1,000 ns as .000001. A zero
// offset is written as +00:00, never as Z.
TEST(FormatTimestamp, Rfc3339UsesTheShortestWholeFractionAndPlusZero) {
    struct {
        std::uint32_t nanos;
        const char* text;
    } cases[] = {
        {0, "2025-01-31T14:05:09+00:00"},
        {123'000'000, "2025-01-31T14:05:09.123+00:00"},
        {100'000'000, "2025-01-31T14:05:09.100+00:00"},
        {123'456'000, "2025-01-31T14:05:09.123456+00:00"},
        {1'000, "2025-01-31T14:05:09.000001+00:00"},
        {123'456'789, "2025-01-31T14:05:09.123456789+00:00"},
        {1, "2025-01-31T14:05:09.000000001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(utc(2025, 1, 31, 14, 5, 9, c.nanos)), c.text);
}

// Midnight of year 0000 at +01:00 is 23:00 UTC on the day before, in year -1. The formatter writes
// that year with a sign and four digits.
TEST(FormatTimestamp, OffsetsCanLeaveTheFourDigitYears) {
    ::testing::internal::CaptureStdout();
    auto t = parse_recording_timestamp("merged-recording-0000-01-01T00:00:00+01:00.wav");
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(t);
    EXPECT_EQ(format_rfc3339_utc(*t), "-0001-12-31T23:00:00+00:00");
}

}  // namespace
