// Unpacking archives whose headers lie about what an entry holds or what decoding it needs.
#include "library/ffmpeg_archive.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/ffmpeg_test_util.hpp"
#include "support/ffmpeg_zip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesmors::test;
using tesmors::library::unpack_ffmpeg_archive;

// Files this process writes may not grow past `bytes` for the scope; a write beyond fails
// with "File too large" instead of raising a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_{};
};

const ZipMethod kMethods[] = {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Bzip2,
                              ZipMethod::Lzma,   ZipMethod::Xz,      ZipMethod::Zstd};

// An entry declaring 100 bytes that holds 4 MiB: refused without writing past the 100.
TEST(FfmpegArchive, StopsAtTheDeclaredSizeOfTheEntry) {
    TempDir tmp;
    for (ZipMethod m : kMethods) {
        SCOPED_TRACE(method_name(m));
        ZipEntry entry{"ffmpeg", std::string(4 << 20, 'x'), m};
        entry.declared_size = 100;
        write_file(tmp / "a.zip", build_zip({entry}));
        fs::create_directories(tmp / "out");
        tesmors::Status<> st = tesmors::ok_status();
        {
            FileSizeLimit limit(4096);
            st = unpack_ffmpeg_archive(tmp / "a.zip", tmp / "out");
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().chain().find("File too large"), std::string::npos) << st.error().chain();
        EXPECT_TRUE(fs::is_empty(tmp / "out"));
    }
    // An honest entry of the same size still unpacks.
    write_file(tmp / "a.zip", build_zip({{"ffmpeg", std::string(4 << 20, 'x'), ZipMethod::Deflate}}));
    auto st = unpack_ffmpeg_archive(tmp / "a.zip", tmp / "out");
    ASSERT_TRUE(st.ok()) << st.error().chain();
    EXPECT_EQ(fs::file_size(tmp / "out" / "ffmpeg"), 4u << 20);
}

// A tiny archive whose header asks for a dictionary of gigabytes is refused before the
// decoder takes the memory; an ordinary dictionary still decodes.
TEST(FfmpegArchive, CapsTheMemoryOfTheLzmaDecoders) {
    TempDir tmp;
    struct Case {
        ZipMethod method;
        std::uint32_t dict;
        bool refused;
    } cases[] = {
        {ZipMethod::Lzma, 0xFFFFFFFFu, true}, {ZipMethod::Lzma, 2u << 30, true},   {ZipMethod::Xz, 3u << 30, true},
        {ZipMethod::Xz, 2u << 30, true},      {ZipMethod::Lzma, 64u << 20, false}, {ZipMethod::Xz, 64u << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(method_name(c.method)) + " " + std::to_string(c.dict));
        ZipEntry entry{"ffmpeg", "#!/bin/sh\nexit 0\n", c.method};
        entry.dict_size = c.dict;
        std::string zip = build_zip({entry});
        if (c.refused) {
            EXPECT_LT(zip.size(), 400u);
        }
        write_file(tmp / "a.zip", zip);
        fs::remove_all(tmp / "out");
        fs::create_directories(tmp / "out");
        auto st = unpack_ffmpeg_archive(tmp / "a.zip", tmp / "out");
        if (c.refused) {
            ASSERT_FALSE(st.ok());
            EXPECT_NE(st.error().chain().find("lzma: the entry needs more memory than allowed"), std::string::npos)
                << st.error().chain();
            EXPECT_TRUE(fs::is_empty(tmp / "out"));
        } else {
            ASSERT_TRUE(st.ok()) << st.error().chain();
            EXPECT_EQ(read_file(tmp / "out" / "ffmpeg"), "#!/bin/sh\nexit 0\n");
        }
    }
}

}  // namespace
