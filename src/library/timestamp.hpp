#pragma once
// Recording file names and the time stamps they carry.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmors::library {

inline constexpr std::string_view kMicPrefix = "mic-recording-";
inline constexpr std::string_view kSysPrefix = "sys-recording-";
inline constexpr std::string_view kMergedPrefix = "merged-recording-";

// A UTC instant with nanosecond resolution. Whole seconds and the fraction are kept apart
// so that every four-digit year (and a little beyond, after an offset) is representable.
struct RecordingTime {
    std::chrono::sys_seconds seconds{};
    std::uint32_t nanos = 0;  // 0 .. 999'999'999
    auto operator<=>(const RecordingTime&) const = default;
};

// The UTC instant that a recording file name carries, or nothing; prints its steps.
std::optional<RecordingTime> parse_recording_timestamp(std::string_view file_name);

// "%Y-%m-%dT%H-%M-%S-%3fZ" in UTC (the fraction truncated to milliseconds).
std::string format_recording_timestamp(RecordingTime t);
// RFC 3339 in UTC with the offset "+00:00" and a 3, 6 or 9 digit fraction when not zero.
std::string format_rfc3339_utc(RecordingTime t);
// "YYYY-MM-DD HH:MM:SS[.fff]" in UTC, shifted by the offset first when one is given.
std::string format_date_time(RecordingTime t, std::chrono::minutes offset = std::chrono::minutes{0});

RecordingTime now_utc();

}  // namespace tesmors::library
