// Serving embedded files (lookup + brotli decompression, and the policy for the page) against
// reading the same file uncompressed from disk. Prints per-request times.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/asset_resolver.hpp"
#include "context/asset_table.hpp"

namespace {

namespace fs = std::filesystem;

// Scans the embedded assets whose key ends in ".js" and keeps the key with the most bytes, as
// reported by get(). Ties keep the key seen first, because only a strictly larger size replaces
// the current best.
std::string largest_js() {
    std::string best;
    std::size_t best_size = 0;
    for (const auto& e : tesmors::embedded_asset_table().iterate()) {
        if (!e.key.ends_with(".js")) continue;
        const auto size = tesmors::embedded_asset_table().get(e.key)->size();
        if (size > best_size) best_size = size, best = std::string(e.key);
    }
    return best;
}

// The resolver is a function-local static, so it is built on the first call and reused afterwards.
// Its construction cost therefore stays out of the timed loops. The lambda always supplies the
// same fixed origin string.
const tesmors::EmbeddedAssetResolver& resolver() {
    static const tesmors::EmbeddedAssetResolver r(tesmors::embedded_asset_table(), tesmors::build_app_context().csp,
                                                  [] { return std::string("http://127.0.0.1:40000"); });
    return r;
}

// Reads the whole file with POSIX calls into a buffer sized by fstat. It loops because read may
// return fewer bytes than asked, and it stops on end of file or error.
std::vector<std::uint8_t> read_disk(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    std::vector<std::uint8_t> out(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    return out;
}

// Each iteration resolves the path through the shared resolver. The size of the last result feeds
// both the bytes-per-second figure and the label.
void Scheme(benchmark::State& state, std::string path) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto a = resolver().resolve(path);
        bytes = a->bytes.size();
        benchmark::DoNotOptimize(a);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.SetLabel(path + " (" + std::to_string(bytes) + " bytes)");
}

void Disk(benchmark::State& state, std::string key) {
    // Embedded keys begin with "/", and filesystem's operator/ would let an absolute right side
    // replace the export directory. Dropping that slash keeps the file under the directory, e.g.
    // "/index.html" becomes <export>/index.html.
    const fs::path p = fs::path(TESMORS_EMBEDDED_EXPORT) / key.substr(1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto b = read_disk(p);
        bytes = b.size();
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.SetLabel(key + " (" + std::to_string(bytes) + " bytes)");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string js = largest_js();
    std::printf("export: %s\n", TESMORS_EMBEDDED_EXPORT);
    benchmark::RegisterBenchmark("scheme/largest_js", Scheme, js)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("disk/largest_js", Disk, js)->Unit(benchmark::kMicrosecond);
    // The scheme side resolves "/" while the disk side reads "/index.html", so both cases serve
    // the same index page.
    benchmark::RegisterBenchmark("scheme/index_page", Scheme, std::string("/"))->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("disk/index_page", Disk, std::string("/index.html"))->Unit(benchmark::kMicrosecond);
    // The benchmarks are registered before Initialize so that command-line filters apply to them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
