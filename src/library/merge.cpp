#include "library/merge.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/text.hpp"
#include "library/timestamp.hpp"

namespace tesmors::library {

namespace dsp {

constexpr std::size_t kLanes = 64;  // block of the fixed-size loops below

std::optional<Encoding> encoding_of(const WavFormat& f) {
    if (f.sample_format == SampleFormat::Float) {
        if (f.bits_per_sample == 32) return Encoding::F32;
        return std::nullopt;
    }
    switch (f.bits_per_sample) {
        case 8:
            return Encoding::U8;
        case 16:
            return Encoding::S16;
        case 24:
            return Encoding::S24;
        default:
            return std::nullopt;
    }
}

void decode(Encoding enc, const std::byte* raw, std::size_t count, float* out) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw);
    switch (enc) {
        case Encoding::U8:
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<int>(b[i]) - 128) / 128.0f;
            break;
        case Encoding::S16: {
            std::size_t i = 0;
            if constexpr (std::endian::native == std::endian::little) {
                // Fixed-size blocks, so that the conversion vectorises.
                std::int16_t tmp[kLanes];
                for (; i + kLanes <= count; i += kLanes) {
                    std::memcpy(tmp, raw + 2 * i, sizeof tmp);
                    for (std::size_t j = 0; j < kLanes; ++j) out[i + j] = static_cast<float>(tmp[j]) / 32768.0f;
                }
            }
            for (; i < count; ++i) {
                auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
                out[i] = static_cast<float>(v) / 32768.0f;
            }
            break;
        }
        case Encoding::S24:
            for (std::size_t i = 0; i < count; ++i) {
                std::int32_t v = b[3 * i] | (b[3 * i + 1] << 8) | (b[3 * i + 2] << 16);
                if (v & 0x800000) v -= 0x1000000;
                out[i] = static_cast<float>(v) / 8388608.0f;
            }
            break;
        case Encoding::F32:
            std::memcpy(out, raw, count * sizeof(float));
            break;
    }
}

namespace {
void stereo_block(const float* __restrict in, float* __restrict out) {
    for (std::size_t f = 0; f < kLanes; ++f) {
        float sum = 0.0f;
        sum += in[2 * f];
        sum += in[2 * f + 1];
        out[f] = sum / 2.0f;
    }
}
}  // namespace

void mono_frames(const float* in, std::size_t frames, std::uint16_t channels, float* out) {
    if (channels == 2) {
        std::size_t f = 0;
        for (; f + kLanes <= frames; f += kLanes) stereo_block(in + 2 * f, out + f);
        for (; f < frames; ++f) {
            float sum = 0.0f;
            sum += in[2 * f];
            sum += in[2 * f + 1];
            out[f] = sum / 2.0f;
        }
        return;
    }
    const auto divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += in[f * channels + c];
        out[f] = sum / divisor;
    }
}

std::uint64_t resampled_length(std::uint64_t input_length, double ratio) {
    double n = std::ceil(static_cast<double>(input_length) * ratio);
    if (!(n > 0.0)) return 0;
    if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

SourcePosition source_position(std::uint64_t output_index, double ratio) {
    double p = static_cast<double>(output_index) / ratio;
    // p is not negative, so truncation is floor (and spares a libm call per sample).
    if (!(p < 9223372036854775808.0)) return {std::numeric_limits<std::uint64_t>::max(), 0.0f};
    auto index = static_cast<std::int64_t>(p);
    return {static_cast<std::uint64_t>(index), static_cast<float>(p - static_cast<double>(index))};
}

// Four lanes at a time through the compiler's vector types; each lane does exactly the
// scalar operations, so the results are the same bit for bit.
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));

float peak(std::span<const float> samples, float start) {
    const float* x = samples.data();
    const std::size_t n = samples.size();
    std::size_t i = 0;
    f4 acc = {start, start, start, start};
    const i4 no_sign = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    for (; i + 4 <= n; i += 4) {
        f4 v;
        std::memcpy(&v, x + i, sizeof v);
        f4 a = reinterpret_cast<f4>(reinterpret_cast<i4>(v) & no_sign);
        acc = a > acc ? a : acc;  // false for NaN
    }
    float m = start;
    for (int k = 0; k < 4; ++k) m = acc[k] > m ? acc[k] : m;
    for (; i < n; ++i) {
        float a = std::fabs(x[i]);
        if (a > m) m = a;
    }
    return m;
}

void scale(float* x, std::size_t n, float factor) {
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        f4 v;
        std::memcpy(&v, x + i, sizeof v);
        v *= factor;
        std::memcpy(x + i, &v, sizeof v);
    }
    for (std::size_t i = n - n % 4; i < n; ++i) x[i] *= factor;
}

std::optional<float> normalization_scale(float peak, float target) {
    if (peak < kNormalizeGuard || std::fabs(peak - target) < kNormalizeGuard) return std::nullopt;
    return target / peak;
}

std::int16_t mix_sample(float mic, float sys) {
    float v = kMicWeight * mic + kSysWeight * sys;
    v = v > -1.0f ? v : -1.0f;  // NaN fails the test and becomes -1
    v = v < 1.0f ? v : 1.0f;
    return static_cast<std::int16_t>(static_cast<int>(v * kOutputScale));
}

void mix(const float* mic, const float* sys, std::size_t n, std::int16_t* out) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        f4 m, s;
        std::memcpy(&m, mic + i, sizeof m);
        std::memcpy(&s, sys + i, sizeof s);
        f4 v = kMicWeight * m + kSysWeight * s;
        v = v > -1.0f ? v : -1.0f;
        v = v < 1.0f ? v : 1.0f;
        i4 q = __builtin_convertvector(v * kOutputScale, i4);  // truncates toward zero
        for (int k = 0; k < 4; ++k) out[i + k] = static_cast<std::int16_t>(q[k]);
    }
    for (; i < n; ++i) out[i] = mix_sample(mic[i], sys[i]);
}

}  // namespace dsp

// ---- whole-track helpers -------------------------------------------------------------

std::vector<float> convert_to_mono(std::span<const float> samples, std::uint16_t channels) {
    if (channels == 1) return {samples.begin(), samples.end()};
    std::vector<float> out(samples.size() / channels);
    dsp::mono_frames(samples.data(), out.size(), channels, out.data());
    return out;
}

std::vector<float> resample_audio(std::span<const float> samples, double ratio) {
    std::vector<float> out;
    if (samples.empty()) return out;
    std::uint64_t n = dsp::resampled_length(samples.size(), ratio);
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, samples.size() * 4 + 16)));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto [k, t] = dsp::source_position(i, ratio);
        if (k < samples.size() - 1)
            out.push_back(dsp::interpolate(samples[k], samples[k + 1], t));
        else if (k < samples.size())
            out.push_back(samples[k]);
        else
            break;
    }
    return out;
}

std::vector<float> normalize_audio(std::span<const float> samples, float target) {
    std::vector<float> out(samples.begin(), samples.end());
    if (auto factor = dsp::normalization_scale(dsp::peak(samples), target)) dsp::scale(out.data(), out.size(), *factor);
    return out;
}

std::optional<std::vector<float>> decode_wav_samples(WavReader& reader) {
    auto enc = dsp::encoding_of(reader.format());
    if (!enc) return std::nullopt;
    std::vector<float> out(static_cast<std::size_t>(reader.readable_samples()));
    std::vector<std::byte> raw(65536 * reader.sample_bytes());
    std::size_t filled = 0;
    while (filled < out.size()) {
        std::size_t got = reader.read_raw(raw.data(), std::min<std::size_t>(65536, out.size() - filled));
        if (got == 0) break;
        dsp::decode(*enc, raw.data(), got, out.data() + filled);
        filled += got;
    }
    out.resize(filled);
    return out;
}

// ---- streaming merge -------------------------------------------------------------------

namespace {

constexpr std::size_t kBlock = 1 << 16;  // samples per block of every stage

std::string errno_text() { return std::strerror(errno); }

std::string float_text(float v) {
    // Shortest digits that read back as the same float, in positional notation.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

class Source {
public:
    virtual ~Source() = default;
    // Up to `max` samples; 0 at the end.
    virtual std::size_t read(float* out, std::size_t max) = 0;
};

// Fills `n` samples unless the source ends first.
std::size_t fill(Source& s, float* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t got = s.read(out + done, n - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

// A track decoded and down-mixed block by block.
class MonoStream final : public Source {
public:
    // A block holds about kBlock samples over all channels (at least one frame), so the
    // buffers stay small whatever channel count a header claims.
    MonoStream(WavReader& r, dsp::Encoding enc)
        : r_(r),
          enc_(enc),
          ch_(r.format().channels),
          block_frames_(std::max<std::size_t>(1, kBlock / ch_)),
          raw_(block_frames_ * ch_ * r.sample_bytes()),
          inter_(ch_ > 1 ? block_frames_ * ch_ : 0) {}

    // What convert_to_mono would give for the whole track.
    std::uint64_t expected_length() const { return r_.readable_samples() / ch_; }

    std::size_t read(float* out, std::size_t max) override {
        std::size_t frames = std::min(max, block_frames_);
        std::size_t got = r_.read_raw(raw_.data(), frames * ch_);
        if (ch_ == 1) {
            dsp::decode(enc_, raw_.data(), got, out);
            return got;
        }
        dsp::decode(enc_, raw_.data(), got, inter_.data());
        std::size_t whole = got / ch_;  // a partial frame comes only at the end
        dsp::mono_frames(inter_.data(), whole, ch_, out);
        return whole;
    }

private:
    WavReader& r_;
    dsp::Encoding enc_;
    std::uint16_t ch_;
    std::size_t block_frames_;
    std::vector<std::byte> raw_;
    std::vector<float> inter_;
};

// resample_audio over a source, keeping only the samples still needed.
class Resampler final : public Source {
public:
    Resampler(Source& src, std::uint64_t src_length, double ratio)
        : src_(src),
          ratio_(ratio),
          out_len_(src_length == 0 ? 0 : dsp::resampled_length(src_length, ratio)),
          buf_(kBlock) {}

    std::size_t read(float* out, std::size_t max) override {
        std::size_t n = 0;
        while (n < max && !stopped_ && next_ < out_len_) {
            {
                // The usual case, both neighbours already buffered, on locals only.
                const float* b = buf_.data();
                const std::uint64_t lo = base_, hi = base_ + have_;
                const std::uint64_t stop = std::min<std::uint64_t>(out_len_, next_ + (max - n));
                std::uint64_t i = next_;
                for (; i < stop; ++i) {
                    auto [k, t] = dsp::source_position(i, ratio_);
                    if (k < lo || k + 1 >= hi) break;
                    out[n++] = dsp::interpolate(b[k - lo], b[k + 1 - lo], t);
                }
                next_ = i;
                if (n == max || next_ == out_len_) break;
            }
            auto [k, t] = dsp::source_position(next_, ratio_);
            if (holds(k + 1, k)) {
                out[n] = dsp::interpolate(buf_[k - base_], buf_[k + 1 - base_], t);
            } else if (holds(k, k)) {
                out[n] = buf_[k - base_];
            } else {
                stopped_ = true;
                break;
            }
            ++n;
            ++next_;
        }
        return n;
    }

private:
    // Brings source index j into the buffer if the source has it, dropping what lies
    // before `keep_from`.
    bool holds(std::uint64_t j, std::uint64_t keep_from) {
        while (j >= base_ + have_) {
            if (src_end_) return false;
            std::uint64_t drop = std::min(keep_from, base_ + have_) - base_;
            std::memmove(buf_.data(), buf_.data() + drop, (have_ - drop) * sizeof(float));
            base_ += drop;
            have_ -= static_cast<std::size_t>(drop);
            std::size_t got = src_.read(buf_.data() + have_, buf_.size() - have_);
            if (got == 0) {
                src_end_ = true;
                return false;
            }
            have_ += got;
        }
        return j >= base_;
    }

    Source& src_;
    double ratio_;
    std::uint64_t out_len_;
    std::uint64_t next_ = 0;
    std::vector<float> buf_;
    std::uint64_t base_ = 0;  // source index of buf_[0]
    std::size_t have_ = 0;
    bool src_end_ = false;
    bool stopped_ = false;
};

// The mono (and, for the system track, resampled) signal of one track.
struct TrackSignal {
    MonoStream mono;
    std::optional<Resampler> resampled;
    TrackSignal(WavReader& r, dsp::Encoding enc, std::optional<double> ratio) : mono(r, enc) {
        if (ratio) resampled.emplace(mono, mono.expected_length(), *ratio);
    }
    Source& out() { return resampled ? static_cast<Source&>(*resampled) : mono; }
};

struct Scan {
    float peak = 0.0f;
    std::uint64_t length = 0;
};
Scan scan(Source& s) {
    std::vector<float> buf(kBlock);
    Scan r;
    for (;;) {
        std::size_t got = s.read(buf.data(), buf.size());
        if (got == 0) return r;
        r.peak = dsp::peak({buf.data(), got}, r.peak);
        r.length += got;
    }
}

// The merged file: a 44-byte PCM header, then mono 16-bit samples. It is written under a
// hidden name beside its final one and renamed only once complete and on disk, so the final
// name never shows a partial merge, whatever happens to the process.
class MergedWriter {
public:
    static Result<MergedWriter, std::string> create(const std::string& dir, const std::string& file,
                                                    std::uint32_t rate) {
        MergedWriter w;
        w.dir_ = dir;
        w.final_ = join(dir, file);
        const std::string stem = join(dir, "." + file + ".");
        remove_dead_leftovers(dir, "." + file + ".");
        // A cleaner of another merge may unlink a fresh file before it is locked: make another.
        for (int attempt = 0; attempt < 3 && !w.file_; ++attempt) {
            std::string tmp = stem + "XXXXXX";
            int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
            if (fd < 0) return errno_text();
            struct stat st {};
            if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
                std::string err = errno_text();
                ::close(fd);
                ::unlink(tmp.c_str());
                return err;
            }
            if (st.st_nlink == 0) {
                ::close(fd);
                continue;
            }
            w.file_ = ::fdopen(fd, "wb");
            if (!w.file_) {
                std::string err = errno_text();
                ::close(fd);
                ::unlink(tmp.c_str());
                return err;
            }
            w.tmp_ = tmp;
        }
        if (!w.file_) return std::string("the temporary file was removed while it was being created");
        auto h = header(rate, 0);
        if (std::fwrite(h.data(), 1, h.size(), w.file_) != h.size()) return errno_text();
        w.rate_ = rate;
        return w;
    }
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

    Status<std::string> write(const std::int16_t* samples, std::size_t n) {
        if (data_bytes_ + 2 * std::uint64_t{n} > kMaxData) return std::string("the WAV data size limit is reached");
        bytes_.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            auto u = static_cast<std::uint16_t>(samples[i]);
            bytes_[2 * i] = static_cast<unsigned char>(u & 0xFF);
            bytes_[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) return errno_text();
        data_bytes_ += bytes_.size();
        return Unit{};
    }

    // Completes the header, puts the file on disk and gives it its final name. The sources
    // are deleted after this, so the data must survive a power cut from here on.
    Status<std::string> finalize() {
        if (!file_) return std::string("the file is closed");
        std::FILE* f = file_;
        auto h = header(rate_, static_cast<std::uint32_t>(data_bytes_));
        bool ok = std::fflush(f) == 0 && fseeko(f, 0, SEEK_SET) == 0 &&
                  std::fwrite(h.data(), 1, h.size(), f) == h.size() && std::fflush(f) == 0 &&
                  ::fsync(::fileno(f)) == 0 && ::rename(tmp_.c_str(), final_.c_str()) == 0;
        if (!ok) {
            std::string err = errno_text();
            discard();
            return err;
        }
        tmp_.clear();
        file_ = nullptr;
        // The lock goes with the close; the name is already final.
        if (std::fclose(f) != 0) return errno_text();
        sync_dir(dir_);
        return Unit{};
    }

private:
    static constexpr std::uint64_t kMaxData = 0xFFFFFFFFull - 36;
    MergedWriter() = default;

    static std::string join(const std::string& dir, const std::string& file) {
        return dir.empty() ? file : dir.back() == '/' ? dir + file : dir + "/" + file;
    }

    void discard() {
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
        tmp_.clear();
        if (file_) std::fclose(std::exchange(file_, nullptr));
    }

    static void sync_dir(const std::string& dir) {
        int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        (void)::fsync(fd);
        ::close(fd);
    }

    // Partial files of merges that were killed: a running merge holds a lock on its own.
    static void remove_dead_leftovers(const std::string& dir, const std::string& prefix) {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().native();
            if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
            std::string path = join(dir, name);
            int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(path.c_str());
            ::close(fd);
        }
    }

    static std::array<unsigned char, 44> header(std::uint32_t rate, std::uint32_t data) {
        std::array<unsigned char, 44> h{};
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        auto put16 = [&](std::size_t at, std::uint16_t v) {
            h[at] = static_cast<unsigned char>(v & 0xFF);
            h[at + 1] = static_cast<unsigned char>(v >> 8);
        };
        std::memcpy(&h[0], "RIFF", 4);
        put32(4, 36 + data);
        std::memcpy(&h[8], "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);  // PCM
        put16(22, 1);  // mono
        put32(24, rate);
        put32(28, rate * 2);
        put16(32, 2);
        put16(34, 16);
        std::memcpy(&h[36], "data", 4);
        put32(40, data);
        return h;
    }

    std::FILE* file_ = nullptr;
    std::string dir_;
    std::string final_;
    std::string tmp_;  // empty once renamed or removed
    std::uint32_t rate_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::vector<unsigned char> bytes_;
};

// Every rate a capture device offers lies in here.
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 768000;
bool rate_is_plausible(std::uint32_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

struct MergedPath {
    std::string dir;   // "" for a bare file name
    std::string file;  // merged-recording-<stamp>.wav
    std::string path;  // as the file system takes it
    std::string text;  // as answered and printed
};

CommandResult<MergedPath> merged_path_for(const std::string& mic_path) {
    std::string p = mic_path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") return CommandError("Invalid mic file path");
    auto slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (slash == 0) dir = "/";
    if (name == "." || name == ".." || !is_valid_utf8(name)) return CommandError("Invalid mic filename");

    // The stamp of a microphone name is taken verbatim; any other name gets the current time.
    std::string stamp;
    std::string_view rest = name.starts_with(kMicPrefix) ? std::string_view(name).substr(kMicPrefix.size()) : "";
    if (rest.size() >= 4 && rest.ends_with(".wav"))
        stamp = std::string(rest.substr(0, rest.size() - 4));
    else
        stamp = format_recording_timestamp(now_utc());
    std::string file = std::string(kMergedPrefix) + stamp + ".wav";
    std::string path = dir.empty() ? file : dir.back() == '/' ? dir + file : dir + "/" + file;
    return MergedPath{dir, file, path, lossy_utf8(path)};
}

}  // namespace

CommandResult<std::string> merge_tracks(const std::string& mic_file_path, const std::string& sys_file_path) {
    print_out(fmt::format("Merging audio files: {} and {}", mic_file_path, sys_file_path));
    auto merged = merged_path_for(mic_file_path);
    if (!merged) return merged.error();
    const std::string& out_path = merged->path;
    const std::string& out_text = merged->text;

    std::error_code ec;
    if (std::filesystem::exists(out_path, ec)) {
        print_out(fmt::format("Merged file already exists: {}", out_text));
        return out_text;
    }

    auto mic = WavReader::open(mic_file_path);
    if (!mic) return CommandError("Failed to open mic file: " + mic.error());
    auto sys = WavReader::open(sys_file_path);
    if (!sys) return CommandError("Failed to open system file: " + sys.error());
    const WavFormat mic_fmt = mic->format(), sys_fmt = sys->format();
    const WavFormat out_fmt{1, mic_fmt.sample_rate, 16, SampleFormat::Int};
    print_out("Mic spec: " + debug_string(mic_fmt));
    print_out("System spec: " + debug_string(sys_fmt));
    print_out("Output spec: " + debug_string(out_fmt));

    // A rate of 0 gives no usable output format or resampling ratio: refuse before any file is made.
    if (mic_fmt.sample_rate == 0) return CommandError("Invalid mic audio format: sample rate is 0");
    if (sys_fmt.sample_rate == 0) return CommandError("Invalid system audio format: sample rate is 0");
    // Past the rates of real devices, the resampling work would grow with the header's claim
    // instead of with the samples present.
    if (!rate_is_plausible(mic_fmt.sample_rate))
        return CommandError(
            fmt::format("Invalid mic audio format: unsupported sample rate of {} Hz", mic_fmt.sample_rate));
    if (!rate_is_plausible(sys_fmt.sample_rate))
        return CommandError(
            fmt::format("Invalid system audio format: unsupported sample rate of {} Hz", sys_fmt.sample_rate));

    auto writer = MergedWriter::create(merged->dir, merged->file, out_fmt.sample_rate);
    if (!writer) return CommandError("Failed to create output file: " + writer.error());

    auto mic_enc = dsp::encoding_of(mic_fmt);
    if (!mic_enc) return CommandError("Unsupported mic audio format: " + debug_string(mic_fmt));
    auto sys_enc = dsp::encoding_of(sys_fmt);
    if (!sys_enc) return CommandError("Unsupported system audio format: " + debug_string(sys_fmt));

    std::optional<double> ratio;
    if (mic_fmt.sample_rate != sys_fmt.sample_rate) {
        print_out(fmt::format("Resampling system audio from {} Hz to {} Hz", sys_fmt.sample_rate, mic_fmt.sample_rate));
        ratio = static_cast<double>(mic_fmt.sample_rate) / static_cast<double>(sys_fmt.sample_rate);
    }

    // First pass: the two peaks and lengths, as the whole decoded tracks would give them.
    Scan mic_scan, sys_scan;
    {
        TrackSignal m(*mic, *mic_enc, std::nullopt);
        mic_scan = scan(m.out());
        TrackSignal s(*sys, *sys_enc, ratio);
        sys_scan = scan(s.out());
    }
    print_out(fmt::format("Audio levels - Mic max: {}, System max: {}", float_text(mic_scan.peak),
                          float_text(sys_scan.peak)));

    const std::uint64_t n = std::min(mic_scan.length, sys_scan.length);
    print_out(fmt::format("Mixing {} samples", n));
    if (n == 0) {
        // A merge of nothing would cost the recording its sources; keep them (the writer
        // removes its partial file).
        return CommandError(mic_scan.length == 0 ? "No audio to merge: the mic recording is empty"
                                                 : "No audio to merge: the system recording is empty");
    }

    // Second pass: normalise and mix.
    if (auto r = mic->rewind(); !r) return CommandError("Failed to read mic file: " + r.error());
    if (auto r = sys->rewind(); !r) return CommandError("Failed to read system file: " + r.error());
    const auto mic_scale = dsp::normalization_scale(mic_scan.peak, kNormalizeTarget);
    const auto sys_scale = dsp::normalization_scale(sys_scan.peak, kNormalizeTarget);
    TrackSignal m(*mic, *mic_enc, std::nullopt);
    TrackSignal s(*sys, *sys_enc, ratio);
    std::vector<float> mb(kBlock), sb(kBlock);
    std::vector<std::int16_t> ob(kBlock);
    for (std::uint64_t done = 0; done < n;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, n - done));
        if (fill(m.out(), mb.data(), want) != want)
            return CommandError("Failed to read mic file: the file changed during the merge");
        if (fill(s.out(), sb.data(), want) != want)
            return CommandError("Failed to read system file: the file changed during the merge");
        if (mic_scale) dsp::scale(mb.data(), want, *mic_scale);
        if (sys_scale) dsp::scale(sb.data(), want, *sys_scale);
        dsp::mix(mb.data(), sb.data(), want, ob.data());
        if (auto w = writer->write(ob.data(), want); !w) return CommandError("Failed to write sample: " + w.error());
        done += want;
    }
    if (auto f = writer->finalize(); !f) return CommandError("Failed to finalize output file: " + f.error());

    print_out("Deleting source files after successful merge");
    if (::unlink(mic_file_path.c_str()) != 0)
        print_out("Warning: Failed to delete mic recording file: " + errno_text());
    if (::unlink(sys_file_path.c_str()) != 0)
        print_out("Warning: Failed to delete system recording file: " + errno_text());
    print_out("Audio files merged successfully to: " + out_text);
    return out_text;
}

}  // namespace tesmors::library
