// The merge of a meeting's two tracks: the checks, the two passes over both tracks (peaks, then
// the mix) and the hand-over from the sources to the merged file.
#include "library/merge.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>
#include <unistd.h>

#include "library/merge_private.hpp"
#include "library/merge_writer.hpp"
#include "library/text.hpp"
#include "library/timestamp.hpp"

namespace tesmors::library {

namespace {

std::string float_text(float v) {
    // Shortest digits that read back as the same float, in positional notation.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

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
    std::string path = detail::join(dir, file);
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

    auto writer = detail::MergedWriter::create(merged->dir, merged->file, out_fmt.sample_rate);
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
    detail::Scan mic_scan, sys_scan;
    {
        detail::TrackSignal m(*mic, *mic_enc, std::nullopt);
        mic_scan = detail::scan(m.out());
        detail::TrackSignal s(*sys, *sys_enc, ratio);
        sys_scan = detail::scan(s.out());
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
    detail::TrackSignal m(*mic, *mic_enc, std::nullopt);
    detail::TrackSignal s(*sys, *sys_enc, ratio);
    std::vector<float> mb(detail::kBlock), sb(detail::kBlock);
    std::vector<std::int16_t> ob(detail::kBlock);
    for (std::uint64_t done = 0; done < n;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(detail::kBlock, n - done));
        if (detail::fill(m.out(), mb.data(), want) != want)
            return CommandError("Failed to read mic file: the file changed during the merge");
        if (detail::fill(s.out(), sb.data(), want) != want)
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
        print_out("Warning: Failed to delete mic recording file: " + detail::errno_text());
    if (::unlink(sys_file_path.c_str()) != 0)
        print_out("Warning: Failed to delete system recording file: " + detail::errno_text());
    print_out("Audio files merged successfully to: " + out_text);
    return out_text;
}

}  // namespace tesmors::library
