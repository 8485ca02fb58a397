// read_file_bytes on a one-hour M4A (about 58 MB) from the page cache, beside its floor: one
// plain read of the same file into a buffer of its size.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/commands.hpp"

namespace {

constexpr size_t kBytes = 58u * 1000 * 1000;

// Compressed audio looks like random bytes to the encoder.
const std::vector<std::uint8_t>& sample() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> v(kBytes);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i + 8 <= v.size(); i += 8) {
            std::uint64_t x = rng();
            std::memcpy(v.data() + i, &x, 8);
        }
        return v;
    }();
    return bytes;
}

void report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["maxrss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

const std::string& sample_file() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / "tesmors-file-bytes-bench.m4a").string();
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(sample().data()), static_cast<std::streamsize>(kBytes));
        return p;
    }();
    return path;
}

// The floor: the file read in one go into a buffer of its size.
void BM_DiskReadFloor(benchmark::State& state) {
    const std::string& path = sample_file();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string buf(kBytes, '\0');
        size_t used = 0;
        while (used < buf.size()) {
            ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
            if (n <= 0) break;
            used += static_cast<size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
    report(state);
}

// The command as the bridge calls it: metadata, read to the end and the diagnostic lines.
void BM_ReadFileBytesCommand(benchmark::State& state) {
    const std::string& path = sample_file();
    // The command's own lines would flood the report.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    for (auto _ : state) {
        auto r = tesmors::commands::read_file_bytes(path);
        if (!r) {
            state.SkipWithError(r.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(r->data());
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    report(state);
}

}  // namespace

BENCHMARK(BM_DiskReadFloor)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ReadFileBytesCommand)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(sample_file());
}
