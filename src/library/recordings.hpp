#pragma once
// The list of merged recordings in a directory, with their times and durations.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tesmors::library {

struct Recording {
    std::string id;            // the file name
    std::string date_created;  // RFC 3339, UTC
    std::string duration;      // "MM:SS", minutes not wrapped
    std::string file_path;
};

// "MM:SS" from the WAV header alone, or the error text (as the error's message).
Result<std::string> get_wav_duration(const std::filesystem::path& path);

// The merged recordings directly inside `dir`, newest first; prints its steps.
CommandResult<std::vector<Recording>> list_recordings_in(const std::filesystem::path& dir);

// A JSON array of {id, date_created, duration, file_path}, keys in that order.
nlohmann::ordered_json recordings_json(const std::vector<Recording>& recordings);

}  // namespace tesmors::library
