#pragma once
// Unpacking of a downloaded FFmpeg build (a ZIP archive).
#include <filesystem>

#include "common/error.hpp"

namespace tesmors::library {

// Takes the executable named "ffmpeg" out of the archive (the shallowest one when the build
// keeps it in a folder) and leaves it, executable, as `dir`/ffmpeg. Entries may be stored,
// deflate, bzip2, LZMA, XZ or zstd. An archive with an entry name that points outside its
// own tree is refused as a whole. The archive file is removed whatever the outcome.
Status<> unpack_ffmpeg_archive(const std::filesystem::path& archive, const std::filesystem::path& dir);

}  // namespace tesmors::library
