/*
 * Lists the merged recordings in a directory and builds their JSON. list_recordings_in keeps .wav
 * entries whose names are valid UTF-8, start with the merged prefix and carry a parseable
 * timestamp. It takes each duration from the WAV header through get_wav_duration, sorts newest
 * first and prints each step. recordings_json turns the list into ordered JSON objects.
 */
#include "library/recordings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/print.hpp"
#include "library/text.hpp"
#include "library/timestamp.hpp"
#include "library/wav_reader.hpp"

namespace tesmors::library {

namespace fs = std::filesystem;

Result<std::string> get_wav_duration(const fs::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return Error("Failed to open WAV file: " + reader.error());
    const WavFormat& f = reader->format();
    if (f.sample_rate == 0) return Error("Invalid WAV header: the sample rate is 0");
    // Seconds are samples / channels / rate, truncated. For example, 960000 samples, 2 channels
    // and 48000 Hz give 10, shown as "00:10"; 3725 seconds give "62:05".
    std::uint64_t seconds = reader->sample_count() / f.channels / f.sample_rate;
    return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

CommandResult<std::vector<Recording>> list_recordings_in(const fs::path& dir) {
    print_out("Searching for recordings in: " + lossy_utf8(dir.native()));
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // Only a failure to open the directory is an error; a later entry error just ends the listing.
    if (ec) return CommandError("Failed to read directory: " + ec.message());

    std::vector<Recording> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".wav") continue;
        std::string name = path.filename().native();
        if (!is_valid_utf8(name)) {
            print_out("Invalid file name for path: " + lossy_utf8(path.native()));
            continue;
        }
        if (!name.starts_with(kMergedPrefix)) continue;
        print_out("Processing merged recording: " + name);
        auto time = parse_recording_timestamp(name);
        if (!time) {
            print_out("Failed to parse date from filename: " + name);
            continue;
        }
        print_out(fmt::format("Successfully parsed date: {} UTC", format_date_time(*time)));
        std::string duration;
        if (auto d = get_wav_duration(path)) {
            duration = *d;
        } else {
            print_out(fmt::format("Failed to get duration for {}: {}", name, d.error().message()));
            // A file whose header cannot be read is still listed, with a duration of 00:00.
            duration = "00:00";
        }
        found.push_back({name, format_rfc3339_utc(*time), duration, lossy_utf8((dir / name).native())});
    }
    // The iterator ends on an error, so the rest of the listing cannot be reached.
    if (ec) print_out("Error reading directory entry: " + ec.message());

    // Compares the RFC 3339 texts as strings, largest first. Equal texts keep their directory
    // order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Recording& a, const Recording& b) { return a.date_created > b.date_created; });
    print_out(fmt::format("Found {} unique merged recordings", found.size()));
    for (const auto& r : found)
        print_out(fmt::format("Recording: {} (created: {}, duration: {})", r.id, r.date_created, r.duration));
    return found;
}

nlohmann::ordered_json recordings_json(const std::vector<Recording>& recordings) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : recordings)
        out.push_back(
            {{"id", r.id}, {"date_created", r.date_created}, {"duration", r.duration}, {"file_path", r.file_path}});
    return out;
}

}  // namespace tesmors::library
