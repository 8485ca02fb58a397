#pragma once
// Writing the merged file: a 44-byte PCM header, then mono 16-bit samples. It is written under a
// hidden name beside its final one and renamed only once complete and on disk, so the final
// name never shows a partial merge, whatever happens to the process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tesmors::library::detail {

class MergedWriter {
public:
    static Result<MergedWriter, std::string> create(const std::string& dir, const std::string& file,
                                                    std::uint32_t rate);
    MergedWriter(MergedWriter&& o) noexcept
        : file_(std::exchange(o.file_, nullptr)),
          dir_(std::move(o.dir_)),
          final_(std::move(o.final_)),
          tmp_(std::move(o.tmp_)),
          rate_(o.rate_),
          data_bytes_(o.data_bytes_) {}
    MergedWriter& operator=(MergedWriter&&) = delete;
    // Not finalized: the partial file goes, nothing appears under the final name.
    ~MergedWriter() { discard(); }

    Status<std::string> write(const std::int16_t* samples, std::size_t n);

    // Completes the header, puts the file on disk and gives it its final name. The sources
    // are deleted after this, so the data must survive a power cut from here on.
    Status<std::string> finalize();

private:
    static constexpr std::uint64_t kMaxData = 0xFFFFFFFFull - 36;
    MergedWriter() = default;

    void discard();

    std::FILE* file_ = nullptr;
    std::string dir_;
    std::string final_;
    std::string tmp_;  // empty once renamed or removed
    std::uint32_t rate_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::vector<unsigned char> bytes_;
};

}  // namespace tesmors::library::detail
