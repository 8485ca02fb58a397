#pragma once
// FFmpeg provisioning and the conversion to M4A, on a launcher.
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "library/ffmpeg_launcher.hpp"

namespace tesmors::library {

// Makes sure FFmpeg runs, downloading and unpacking it when it does not. Calls are serialised,
// so concurrent callers that find it missing download it once.
Status<> ensure_ffmpeg(const FfmpegLauncher& launcher);
// One conversion to AAC, mono, 16000 Hz, 128 kbit/s in an M4A file.
Status<> convert_wav_to_m4a(const FfmpegLauncher& launcher, const std::filesystem::path& input,
                            const std::filesystem::path& output);
// The body of the `convert_to_m4a` command: the output file sits in the input's directory under
// `output_filename`; returns its path.
CommandResult<std::string> convert_to_m4a(const FfmpegLauncher& launcher, const std::string& wav_path,
                                          const std::string& output_filename);

}  // namespace tesmors::library
