// read_file_bytes on a one-hour M4A (about 58 MB): the host's JSON encoding with the lookup
// table against a generic JSON tree, and the whole command reading from the page cache.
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
#include <nlohmann/json.hpp>

#include "library/commands.hpp"
#include "library/file_bytes.hpp"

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

void report(benchmark::State& state, size_t text_size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
    state.counters["json_MB"] = static_cast<double>(text_size) / 1e6;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["maxrss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_LookupTableEncode(benchmark::State& state) {
    const auto& bytes = sample();
    size_t size = 0;
    for (auto _ : state) {
        std::string text = tesmors::library::encode_byte_array(bytes);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    report(state, size);
}

void BM_NlohmannEncode(benchmark::State& state) {
    const auto& bytes = sample();
    size_t size = 0;
    for (auto _ : state) {
        std::string text = nlohmann::json(bytes).dump();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    report(state, size);
}

// The command as the bridge calls it: metadata, read, the diagnostic lines and the encoding.
void BM_ReadFileBytesCommand(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() / "tesmors-file-bytes-bench.m4a").string();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(sample().data()), static_cast<std::streamsize>(kBytes));
    }
    // The command's own lines would flood the report.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    size_t size = 0;
    for (auto _ : state) {
        auto r = tesmors::commands::read_file_bytes(path);
        if (!r) {
            state.SkipWithError(r.error().text.c_str());
            break;
        }
        size = r->size();
        benchmark::DoNotOptimize(r->data());
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    std::filesystem::remove(path);
    report(state, size);
}

}  // namespace

BENCHMARK(BM_LookupTableEncode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_NlohmannEncode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ReadFileBytesCommand)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
