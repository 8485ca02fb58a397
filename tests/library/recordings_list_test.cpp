/*
 * Checks how get_wav_duration turns a WAV header into a minutes:seconds string, and how
 * list_recordings_in scans one folder for merged recordings. The headers come from the wavfix
 * helpers, mostly with no sample bytes at all, so a length can only come from the header's sizes.
 * list_recordings_in runs with stdout captured. Each listing test therefore checks both the
 * returned records, in their recordings_json form, and the log printed while scanning. All files
 * live in a TempDir that is removed when the test ends.
 */
#include "library/recordings.hpp"

#include <gtest/gtest.h>

#include "library/wav_fixture.hpp"

using namespace tesmors::library;
using namespace wavfix;

namespace {

// A header that claims `samples` 16-bit samples; the data itself is not needed.
Bytes header_only(std::uint16_t channels, std::uint32_t rate, std::uint32_t samples) {
    // 36 is the part of the RIFF body that is not data for a plain 16-bit format: 4 for WAVE, 24
    // for the fmt chunk and 8 for the data chunk header. So 96000 samples give sizes of 192036 and
    // 192000. `samples` counts every channel's sample.
    return wav_bytes({channels, rate, 16}, {}, {.riff_size = 36 + samples * 2, .data_size = samples * 2});
}

// Seconds are whole and rounded down, and minutes are never folded into hours. 95999 mono samples
// at 48000 Hz are 1.99998 s, shown as 00:01. 96000 stereo samples are 48000 frames, or 1 s. 6000 s
// gives 100:00.
TEST(WavDuration, WholeSecondsFromTheHeader) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint32_t samples;
        const char* duration;
    } cases[] = {
        {1, 48000, 96000, "00:02"},          {1, 48000, 95999, "00:01"},
        {2, 48000, 96000, "00:01"},          {1, 48000, 0, "00:00"},
        {1, 48000, 59 * 48000, "00:59"},     {1, 48000, 60 * 48000, "01:00"},
        {1, 8000, 6000 * 8000, "100:00"},    {2, 44100, 2 * 44100 * 3599, "59:59"},
        {3, 48000, 3 * 48000 * 61, "01:01"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "a.wav", header_only(c.channels, c.rate, c.samples));
        auto d = get_wav_duration(dir / "a.wav");
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(*d, c.duration) << c.samples;
    }
    // A recording whose header was never completed counts the data present.
    write_file(dir / "a.wav", wav_bytes({1, 4, 16}, s16(std::vector<int>(12, 0)), {.riff_size = 0, .data_size = 0}));
    // Both sizes say 0, yet the 12 mono samples present still count: at 4 per second they give 3
    // s.
    EXPECT_EQ(*get_wav_duration(dir / "a.wav"), "00:03");
}

// The rate-0 file opens as a WAV, so the refusal comes from get_wav_duration itself. It lacks the
// 'Failed to open WAV file' prefix that is put before errors from opening, such as a missing RIFF
// tag or a missing file.
TEST(WavDuration, ErrorsForUnreadableHeadersAndARateOf0) {
    TempDir dir;
    write_file(dir / "rate0.wav", header_only(1, 0, 100));
    write_file(dir / "text.wav", Bytes{'h', 'i'});
    EXPECT_EQ(get_wav_duration(dir / "rate0.wav").error().message(), "Invalid WAV header: the sample rate is 0");
    EXPECT_EQ(get_wav_duration(dir / "text.wav").error().message(),
              "Failed to open WAV file: Ill-formed WAVE file: no RIFF tag found");
    EXPECT_EQ(get_wav_duration(dir / "none.wav").error().message(),
              "Failed to open WAV file: No such file or directory");
}

struct Listed {
    tesmors::CommandResult<std::vector<Recording>> result;
    std::string output;
};
// Capture starts right before the listing call and is read right after it, so `output` holds only
// what that call printed.
Listed list(const std::filesystem::path& dir) {
    ::testing::internal::CaptureStdout();
    auto r = list_recordings_in(dir);
    return {std::move(r), ::testing::internal::GetCapturedStdout()};
}

// An empty folder is a success with no records, yet it still prints both lines. A missing folder
// is an error result carrying the system's message.
TEST(RecordingsList, EmptyAndMissingDirectories) {
    TempDir dir;
    auto empty = list(dir.path());
    ASSERT_TRUE(empty.result);
    EXPECT_TRUE(empty.result->empty());
    EXPECT_EQ(recordings_json(*empty.result).dump(), "[]");
    EXPECT_EQ(empty.output,
              "Searching for recordings in: " + dir.path().string() + "\nFound 0 unique merged recordings\n");

    auto missing = list(dir / "nope");
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error().text, "Failed to read directory: No such file or directory");
}

// Only names of the form merged-recording-<stamp>.wav directly in the folder are kept, newest
// first by parsed instant. A and B share a second, and B's 123 ms puts it ahead. D's
// 16:05:09+02:00 sorts as 14:05:09 UTC, which makes it the newest.
TEST(RecordingsList, ListsMergedRecordingsNewestFirst) {
    TempDir dir;
    const std::string a = "merged-recording-2025-01-31T14-05-09-000Z.wav";
    const std::string b = "merged-recording-2025-01-31T14-05-09-123Z.wav";
    const std::string c = "merged-recording-2024-12-01T08-00-00-001Z.wav";
    const std::string d = "merged-recording-2025-02-01T16:05:09+02:00.wav";
    write_file(dir / a, header_only(1, 48000, 96000));
    write_file(dir / b, header_only(1, 48000, 95999));
    write_file(dir / c, header_only(2, 48000, 96000));
    // D is not a WAV, yet it is listed with 00:00 and a logged error, as the directory E below is.
    write_file(dir / d, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    // Not listed: other tracks, other extensions, unreadable stamps, sub-directories.
    for (auto n : {"mic-recording-2025-01-31T14-05-09-123Z.wav", "sys-recording-2025-01-31T14-05-09-123Z.wav",
                   "merged-recording-2025-01-31T14-05-10-123Z.WAV", "merged-recording-2025-01-31T14-05-10-123Z.m4a",
                   "merged-recording-2025-01-31T14-05-10-123Z", "merged-recording-yesterday.wav", "notes.wav"})
        write_file(dir / n, header_only(1, 48000, 96000));
    // Sub-folders are not entered: this 2026 stamp would be the newest, and no log line may even
    // mention 2026.
    std::filesystem::create_directory(dir / "old");
    write_file(dir / "old" / "merged-recording-2026-01-01T00-00-00-000Z.wav", header_only(1, 48000, 96000));
    // A directory with a merged name is an entry like any other: listed without a duration.
    const std::string e = "merged-recording-2023-05-05T05-05-05-500Z.wav";
    std::filesystem::create_directory(dir / e);

    auto listed = list(dir.path());
    ASSERT_TRUE(listed.result) << listed.result.error().text;
    auto j = recordings_json(*listed.result);
    const std::string p = dir.path().string() + "/";
    // ordered_json keeps keys as written, so comparing dumps also checks the key order.
    // date_created is RFC 3339 in UTC with +00:00, and it has a fraction only when the
    // milliseconds are not 0.
    nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
      {"id": "D", "date_created": "2025-02-01T14:05:09+00:00", "duration": "00:00", "file_path": "PD"},
      {"id": "B", "date_created": "2025-01-31T14:05:09.123+00:00", "duration": "00:01", "file_path": "PB"},
      {"id": "A", "date_created": "2025-01-31T14:05:09+00:00", "duration": "00:02", "file_path": "PA"},
      {"id": "C", "date_created": "2024-12-01T08:00:00.001+00:00", "duration": "00:01", "file_path": "PC"},
      {"id": "E", "date_created": "2023-05-05T05:05:05.500+00:00", "duration": "00:00", "file_path": "PE"}
    ])");
    // Swaps each letter id for its file name; file_path is the folder path, a slash and that name.
    for (auto& r : expected) {
        std::string key = r["id"];
        const std::string& name = key == "A" ? a : key == "B" ? b : key == "C" ? c : key == "D" ? d : e;
        r["id"] = name;
        r["file_path"] = p + name;
    }
    EXPECT_EQ(j.dump(), expected.dump());  // keys in order too

    const std::string& out = listed.output;
    EXPECT_NE(out.find("Processing merged recording: " + a + "\n"), std::string::npos);
    EXPECT_NE(out.find("Successfully parsed date: 2025-01-31 14:05:09.123 UTC\n"), std::string::npos);
    // Dates are logged in UTC, so D's +02:00 time appears as 14:05:09.
    EXPECT_NE(out.find("Successfully parsed date: 2025-02-01 14:05:09 UTC\n"), std::string::npos);
    EXPECT_NE(out.find("Failed to parse date from filename: merged-recording-yesterday.wav\n"), std::string::npos);
    EXPECT_NE(out.find("Failed to get duration for " + d +
                       ": Failed to open WAV file: Ill-formed WAVE file: "
                       "no RIFF tag found\n"),
              std::string::npos);
    EXPECT_NE(out.find("Failed to get duration for " + e + ": Failed to open WAV file: Is a directory\n"),
              std::string::npos);
    // No log line names the mic- file at all.
    EXPECT_EQ(out.find("mic-recording"), std::string::npos);
    EXPECT_EQ(out.find("2026"), std::string::npos);
    // After the count comes one line per record, in the JSON's newest-first order.
    const std::string tail =
        "Found 5 unique merged recordings\n"
        "Recording: " +
        d +
        " (created: 2025-02-01T14:05:09+00:00, duration: 00:00)\n"
        "Recording: " +
        b +
        " (created: 2025-01-31T14:05:09.123+00:00, duration: 00:01)\n"
        "Recording: " +
        a +
        " (created: 2025-01-31T14:05:09+00:00, duration: 00:02)\n"
        "Recording: " +
        c +
        " (created: 2024-12-01T08:00:00.001+00:00, duration: 00:01)\n"
        "Recording: " +
        e + " (created: 2023-05-05T05:05:05.500+00:00, duration: 00:00)\n";
    // Keeps substr from throwing when the output is shorter than the tail.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// The bytes FF FE are not UTF-8, so the entry is skipped. The logged path shows each bad byte as
// the UTF-8 replacement character.
TEST(RecordingsList, ReportsNamesThatAreNotUtf8) {
    TempDir dir;
    const std::string bad = "merged-recording-\xff\xfe.wav";
    write_file(dir / bad, header_only(1, 48000, 96000));
    auto listed = list(dir.path());
    ASSERT_TRUE(listed.result);
    EXPECT_TRUE(listed.result->empty());
    EXPECT_NE(listed.output.find("Invalid file name for path: " + dir.path().string() +
                                 "/merged-recording-\xef\xbf\xbd\xef\xbf\xbd.wav\n"),
              std::string::npos);
}

}  // namespace
