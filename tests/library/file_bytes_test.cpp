/*
 * Checks read_file_bytes and open_file_bytes on three things: the bytes they return, the exact
 * progress lines they print to stdout, and their error texts. read_capturing wraps a call in
 * stdout capture so each test compares the full printed output. The cases cover empty and short
 * files, symbolic links, a /proc file whose metadata size is 0, and failures at the metadata, open
 * and read steps. open_file_bytes is checked against read_file_bytes' printed lines, and for the
 * descriptor it hands over.
 */
#include <cstdint>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "library/commands.hpp"
#include "support/ffmpeg_test_util.hpp"

namespace {

using tesmors::commands::read_file_bytes;
using tesmors::test::TempDir;
using tesmors::test::write_file;

// Pairs a call's result with everything it printed.
struct Read {
    tesmors::CommandResult<std::string> result;
    std::string out;
};

Read read_capturing(const std::string& path) {
    testing::internal::CaptureStdout();
    auto r = read_file_bytes(path);
    return {std::move(r), testing::internal::GetCapturedStdout()};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ReadFileBytes, EmptyFile) {
    TempDir dir;
    write_file(dir / "empty.m4a", "");
    auto r = read_capturing((dir / "empty.m4a").string());
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(*r.result, "");
    // An empty file prints no line listing its first bytes.
    EXPECT_EQ(r.out, "Reading file bytes: " + (dir / "empty.m4a").string() +
                         "\nFile size from metadata: 0 bytes\nSuccessfully read 0 bytes into buffer of size 0\n");
}

TEST(ReadFileBytes, ListsAtMostTheFirstSixteenBytes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string first_line;
    };
    std::vector<std::uint8_t> twenty(20);
    // i × 13 reaches at most 19 × 13 = 247, so no value wraps. Only the first sixteen appear,
    // ending at 15 × 13 = 195.
    for (int i = 0; i < 20; ++i) twenty[i] = static_cast<std::uint8_t>(i * 13);
    const Case cases[] = {
        {{0, 0, 0, 32, 102, 116, 121, 112, 77, 255}, "First 10 bytes: [0, 0, 0, 32, 102, 116, 121, 112, 77, 255]"},
        {twenty, "First 16 bytes: [0, 13, 26, 39, 52, 65, 78, 91, 104, 117, 130, 143, 156, 169, 182, 195]"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "f.m4a";
        write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
        auto r = read_capturing(path.string());
        ASSERT_TRUE(r.result.ok());
        EXPECT_EQ(*r.result, as_text(c.bytes));
        const std::string n = std::to_string(c.bytes.size());
        EXPECT_EQ(r.out, "Reading file bytes: " + path.string() + "\nFile size from metadata: " + n +
                             " bytes\nSuccessfully read " + n + " bytes into buffer of size " + n + "\n" +
                             c.first_line + "\n");
    }
}

TEST(ReadFileBytes, FollowsSymbolicLinks) {
    TempDir dir;
    write_file(dir / "real.m4a", "abc");
    std::filesystem::create_symlink(dir / "real.m4a", dir / "link.m4a");
    auto r = read_capturing((dir / "link.m4a").string());
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(*r.result, "abc");
    EXPECT_NE(r.out.find("File size from metadata: 3 bytes\n"), std::string::npos);
}

// The metadata size only sizes the buffer: a file that reports 0 is still read to its end.
TEST(ReadFileBytes, ReadsPastTheMetadataSize) {
    // /proc/self/cmdline reports size 0 in its metadata yet holds bytes, so reading it directly
    // gives the content the function must return.
    std::ifstream direct("/proc/self/cmdline", std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(direct)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    auto r = read_capturing("/proc/self/cmdline");
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(*r.result, expected);
    EXPECT_NE(r.out.find("File size from metadata: 0 bytes\n"), std::string::npos);
    // The printed count must be the number of bytes actually read, not the size from metadata.
    EXPECT_NE(r.out.find("Successfully read " + std::to_string(expected.size()) + " bytes"), std::string::npos);
}

// For a carrier that sends from the descriptor: a regular file comes back open with the same
// lines once sent; a file whose metadata size means nothing is read as read_file_bytes reads it.
TEST(OpenFileBytes, RegularFilesComeBackOpenWithTheSameLines) {
    using tesmors::commands::open_file_bytes;
    using tesmors::commands::OpenFile;
    TempDir dir;
    // Starts with bytes 0x00, 0x80 and 0xff so the check fails if these are dropped or altered; 43
    // bytes in all.
    const std::string content = std::string("\0\x80\xff", 3) + std::string(40, 'x');
    write_file(dir / "f.m4a", content);
    const std::string path = (dir / "f.m4a").string();
    const std::string read_lines = read_capturing(path).out;

    testing::internal::CaptureStdout();
    auto r = open_file_bytes(path);
    ASSERT_TRUE(r.ok());
    // A regular file comes back as an OpenFile, while a file that must be read yields a
    // std::string holding the bytes.
    auto* file = std::get_if<OpenFile>(&*r);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), content.size());
    // release hands the descriptor to the caller, which must close it; the test closes it once the
    // bytes are checked.
    const int fd = file->release();
    char buf[64];
    // A 64-byte pread from offset 0 must return all 43 bytes, showing the descriptor points at the
    // start of the whole file.
    EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(std::string(buf, content.size()), content);
    ::close(fd);
    // report_sent prints what read_file_bytes would have printed for the same file, and the
    // captured output must match it exactly.
    file->report_sent();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), read_lines);

    testing::internal::CaptureStdout();
    auto proc = open_file_bytes("/proc/self/cmdline");
    (void)testing::internal::GetCapturedStdout();
    ASSERT_TRUE(proc.ok());
    auto* bytes = std::get_if<std::string>(&*proc);
    ASSERT_NE(bytes, nullptr);
    EXPECT_FALSE(bytes->empty());

    testing::internal::CaptureStdout();
    auto missing = open_file_bytes((dir / "missing.m4a").string());
    (void)testing::internal::GetCapturedStdout();
    ASSERT_FALSE(missing.ok());
    // A missing file fails at the metadata step, before any open is tried.
    EXPECT_EQ(missing.error().text, "Failed to get file metadata: No such file or directory");
}

TEST(ReadFileBytes, FailuresCarryTheSystemText) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // A socket has metadata but cannot be opened as a file.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zero-initialised, so copying at most sizeof sun_path − 1 characters below always leaves a
    // terminating NUL.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir / "sock").string();
    sock_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    // A directory has metadata and opens, but reading it fails. A missing parent fails at
    // metadata. The socket fails at open with the system's text for ENXIO.
    const Case cases[] = {
        {(dir / "missing.m4a").string(), "Failed to get file metadata: No such file or directory"},
        {(dir / "folder").string(), "Failed to read file: Is a directory"},
        {(dir / "missing" / "x.m4a").string(), "Failed to get file metadata: No such file or directory"},
        {sock_path, "Failed to open file: No such device or address"},
    };
    for (const auto& c : cases) {
        auto r = read_capturing(c.path);
        ASSERT_FALSE(r.result.ok()) << c.path;
        EXPECT_EQ(r.result.error().text, c.error);
        // rfind from position 0 checks that the output starts with the "Reading file bytes" line
        // even on failure.
        EXPECT_EQ(r.out.rfind("Reading file bytes: " + c.path + "\n", 0), 0u);
    }
    ::close(sock);
}

}  // namespace
