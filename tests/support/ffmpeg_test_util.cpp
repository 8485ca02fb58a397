/*
 * Test helpers that work on files, the environment and logs. TempDir makes a unique folder with
 * mkdtemp and deletes it with all its contents. ScopedEnv sets a variable and restores or unsets
 * it at scope end. LogRecorder keeps sink calls under a mutex. The file helpers write exact bytes,
 * build a sine-tone WAV and read back ffprobe's view of an audio file.
 */
#include "support/ffmpeg_test_util.hpp"

#include <sys/stat.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/process.hpp"

namespace tesmors::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tesmors-ffmpeg-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the string in place, which std::string::data allows to be
    // written.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // A variable that is set but empty still counts as present and is restored to empty.
    if (const char* v = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = v;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

library::LogSink LogRecorder::sink() {
    // The sink captures `this`, so the recorder must outlive everything that may still call the
    // sink.
    return [this](appshell::log::Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, std::string(target), std::string(message)});
    };
}

std::vector<LogLine> LogRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogRecorder::messages() const {
    std::vector<std::string> out;
    // Reads from a copy, so the lock is not held while the strings are gathered.
    for (const auto& l : lines()) out.push_back(l.message);
    return out;
}

bool LogRecorder::contains(const std::string& message) const {
    for (const auto& l : lines())
        if (l.message == message) return true;
    return false;
}

void write_file(const fs::path& p, const std::string& data, unsigned mode) {
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << data;
        // A failed open or write shows up in the stream state and throws. The scope closes the
        // file before chmod runs.
        if (!f) throw std::runtime_error("cannot write " + p.string());
    }
    ::chmod(p.c_str(), mode);
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_wav(const fs::path& p, unsigned rate, unsigned channels, double seconds) {
    // Frames are truncated, for example 44100 Hz × 0.5 s gives 22050 frames. With 2 channels of 2
    // bytes each, data_len is then 88200.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    const std::uint32_t data_len = frames * channels * 2;
    std::string out;
    auto put16 = [&](unsigned v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    out += "RIFF";
    // The RIFF size counts the 36 header bytes that follow this field before the data: "WAVE", the
    // 8-byte fmt chunk header, 16 bytes of fmt and the 8-byte data chunk header.
    put32(36 + data_len);
    out += "WAVEfmt ";
    // A 16-byte fmt chunk holds format 1 (PCM), channels, sample rate, byte rate, block align and
    // 16 bits per sample.
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(channels * 2);
    put16(16);
    out += "data";
    put32(data_len);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A 440 Hz tone of amplitude 12000, with the same sample written to every channel.
        auto s = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / rate)));
        for (unsigned c = 0; c < channels; ++c) put16(static_cast<std::uint16_t>(s));
    }
    write_file(p, out);
}

AudioInfo probe_audio(const fs::path& p) {
    auto r = tesmors::run_process("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                       "stream=codec_name,channels,sample_rate:format=format_name",
                                                       "-of", "default=noprint_wrappers=1", p.string()});
    AudioInfo info;
    // If ffprobe fails to run or reports an error, the defaults come back: empty strings and zero
    // counts.
    if (!r || !r->success()) return info;
    std::istringstream lines(r->out);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name")
            info.codec = value;
        else if (key == "channels")
            info.channels = std::stoi(value);
        else if (key == "sample_rate")
            info.sample_rate = std::stoi(value);
        else if (key == "format_name")
            info.format = value;
    }
    return info;
}

std::string ffmpeg_wrapper_script() {
    std::string s = "#!/bin/sh\n";
    // A xorshift generator with a fixed seed gives the same script on every call. Its
    // pseudo-random hex (4000 lines × 64 characters) compresses poorly, which keeps the compressed
    // form large.
    std::uint64_t x = 88172645463325252ull;
    static constexpr char hex[] = "0123456789abcdef";
    for (int line = 0; line < 4000; ++line) {
        s += "# ";
        for (int i = 0; i < 64; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            s += hex[x & 15];
        }
        s += '\n';
    }
    s += "exec /usr/bin/ffmpeg \"$@\"\n";
    return s;
}

}  // namespace tesmors::test
