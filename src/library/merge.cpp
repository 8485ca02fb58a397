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

// One track of the meeting as the merge finds it.
struct Track {
    const char* label;  // "mic" or "system", as in the error texts
    const char* title;  // "Mic" or "System", as in the printed lines
    std::optional<WavReader> reader;
    std::string none;  // why it holds no audio; empty when it does
    bool holds_audio() const { return none.empty(); }
};

// A file that is missing, cannot be read or holds no whole frame holds no audio: a recorder that
// started but delivered nothing, or a start that never made its file. An encoding the reader
// does not know is refused as before.
CommandResult<Track> open_track(const std::string& path, const char* label, const char* title) {
    Track t{label, title, std::nullopt, {}};
    auto r = WavReader::open(path);
    if (!r) {
        if (r.error() == kUnsupportedWaveFormat)
            return CommandError(fmt::format("Failed to open {} file: {}", label, r.error()));
        t.none = r.error();
        return t;
    }
    if (r->readable_samples() / r->format().channels == 0) t.none = "it has no samples";
    t.reader.emplace(std::move(*r));
    return t;
}

CommandResult<Unit> check_rate(const Track& t) {
    const std::uint32_t rate = t.reader->format().sample_rate;
    // A rate of 0 gives no usable output format or resampling ratio: refuse before any file is made.
    if (rate == 0) return CommandError(fmt::format("Invalid {} audio format: sample rate is 0", t.label));
    // Past the rates of real devices, the resampling work would grow with the header's claim
    // instead of with the samples present.
    if (!rate_is_plausible(rate))
        return CommandError(fmt::format("Invalid {} audio format: unsupported sample rate of {} Hz", t.label, rate));
    return Unit{};
}

CommandResult<dsp::Encoding> encoding(const Track& t) {
    auto enc = dsp::encoding_of(t.reader->format());
    if (!enc)
        return CommandError(fmt::format("Unsupported {} audio format: {}", t.label, debug_string(t.reader->format())));
    return *enc;
}

CommandError changed(const Track& t) {
    return CommandError(fmt::format("Failed to read {} file: the file changed during the merge", t.label));
}

// Sources go only once the merged file is complete; a track that could not be read is left as
// it is (nothing of it is in the merged file), one without samples goes with the other.
void delete_sources(const std::string& mic_path, const Track& mic, const std::string& sys_path, const Track& sys) {
    print_out("Deleting source files after successful merge");
    if (mic.reader && ::unlink(mic_path.c_str()) != 0)
        print_out("Warning: Failed to delete mic recording file: " + detail::errno_text());
    if (sys.reader && ::unlink(sys_path.c_str()) != 0)
        print_out("Warning: Failed to delete system recording file: " + detail::errno_text());
}

// The meeting is the one track that holds audio: normalised, at its own rate.
CommandResult<Unit> write_lone(Track& t, const MergedPath& merged) {
    const WavFormat f = t.reader->format();
    const WavFormat out_fmt{1, f.sample_rate, 16, SampleFormat::Int};
    print_out(fmt::format("{} spec: {}", t.title, debug_string(f)));
    print_out("Output spec: " + debug_string(out_fmt));
    if (auto r = check_rate(t); !r) return r.error();
    auto writer = detail::MergedWriter::create(merged.dir, merged.file, out_fmt.sample_rate);
    if (!writer) return CommandError("Failed to create output file: " + writer.error());
    auto enc = encoding(t);
    if (!enc) return enc.error();

    detail::Scan s;
    {
        detail::TrackSignal sig(*t.reader, *enc, std::nullopt);
        s = detail::scan(sig.out());
    }
    print_out(fmt::format("Audio levels - {} max: {}", t.title, float_text(s.peak)));
    if (s.length == 0) return changed(t);
    print_out(fmt::format("Writing {} samples of the {} recording alone", s.length, t.label));

    if (auto r = t.reader->rewind(); !r)
        return CommandError(fmt::format("Failed to read {} file: {}", t.label, r.error()));
    const auto factor = dsp::normalization_scale(s.peak, kNormalizeTarget);
    detail::TrackSignal sig(*t.reader, *enc, std::nullopt);
    std::vector<float> b(detail::kBlock);
    std::vector<std::int16_t> ob(detail::kBlock);
    for (std::uint64_t done = 0; done < s.length;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(detail::kBlock, s.length - done));
        if (detail::fill(sig.out(), b.data(), want) != want) return changed(t);
        if (factor) dsp::scale(b.data(), want, *factor);
        dsp::lone(b.data(), want, ob.data());
        if (auto w = writer->write(ob.data(), want); !w) return CommandError("Failed to write sample: " + w.error());
        done += want;
    }
    if (auto fin = writer->finalize(); !fin) return CommandError("Failed to finalize output file: " + fin.error());
    return Unit{};
}

// Both tracks hold audio: the system track at the microphone's rate, both normalised, mixed.
CommandResult<Unit> write_mix(Track& mic, Track& sys, const MergedPath& merged) {
    const WavFormat mic_fmt = mic.reader->format(), sys_fmt = sys.reader->format();
    const WavFormat out_fmt{1, mic_fmt.sample_rate, 16, SampleFormat::Int};
    print_out("Mic spec: " + debug_string(mic_fmt));
    print_out("System spec: " + debug_string(sys_fmt));
    print_out("Output spec: " + debug_string(out_fmt));
    if (auto r = check_rate(mic); !r) return r.error();
    if (auto r = check_rate(sys); !r) return r.error();

    auto writer = detail::MergedWriter::create(merged.dir, merged.file, out_fmt.sample_rate);
    if (!writer) return CommandError("Failed to create output file: " + writer.error());
    auto mic_enc = encoding(mic);
    if (!mic_enc) return mic_enc.error();
    auto sys_enc = encoding(sys);
    if (!sys_enc) return sys_enc.error();

    std::optional<double> ratio;
    if (mic_fmt.sample_rate != sys_fmt.sample_rate) {
        print_out(fmt::format("Resampling system audio from {} Hz to {} Hz", sys_fmt.sample_rate, mic_fmt.sample_rate));
        ratio = static_cast<double>(mic_fmt.sample_rate) / static_cast<double>(sys_fmt.sample_rate);
    }

    // First pass: the two peaks and lengths, as the whole decoded tracks would give them.
    detail::Scan mic_scan, sys_scan;
    {
        detail::TrackSignal m(*mic.reader, *mic_enc, std::nullopt);
        mic_scan = detail::scan(m.out());
        detail::TrackSignal s(*sys.reader, *sys_enc, ratio);
        sys_scan = detail::scan(s.out());
    }
    print_out(fmt::format("Audio levels - Mic max: {}, System max: {}", float_text(mic_scan.peak),
                          float_text(sys_scan.peak)));

    const std::uint64_t n = std::min(mic_scan.length, sys_scan.length);
    print_out(fmt::format("Mixing {} samples", n));
    // Both headers promised a frame: a track that yields none was cut short meanwhile.
    if (mic_scan.length == 0) return changed(mic);
    if (sys_scan.length == 0) return changed(sys);

    // Second pass: normalise and mix.
    if (auto r = mic.reader->rewind(); !r) return CommandError("Failed to read mic file: " + r.error());
    if (auto r = sys.reader->rewind(); !r) return CommandError("Failed to read system file: " + r.error());
    const auto mic_scale = dsp::normalization_scale(mic_scan.peak, kNormalizeTarget);
    const auto sys_scale = dsp::normalization_scale(sys_scan.peak, kNormalizeTarget);
    detail::TrackSignal m(*mic.reader, *mic_enc, std::nullopt);
    detail::TrackSignal s(*sys.reader, *sys_enc, ratio);
    std::vector<float> mb(detail::kBlock), sb(detail::kBlock);
    std::vector<std::int16_t> ob(detail::kBlock);
    for (std::uint64_t done = 0; done < n;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(detail::kBlock, n - done));
        if (detail::fill(m.out(), mb.data(), want) != want) return changed(mic);
        if (detail::fill(s.out(), sb.data(), want) != want) return changed(sys);
        if (mic_scale) dsp::scale(mb.data(), want, *mic_scale);
        if (sys_scale) dsp::scale(sb.data(), want, *sys_scale);
        dsp::mix(mb.data(), sb.data(), want, ob.data());
        if (auto w = writer->write(ob.data(), want); !w) return CommandError("Failed to write sample: " + w.error());
        done += want;
    }
    if (auto f = writer->finalize(); !f) return CommandError("Failed to finalize output file: " + f.error());
    return Unit{};
}

}  // namespace

CommandResult<std::string> merge_tracks(const std::string& mic_file_path, const std::string& sys_file_path) {
    print_out(fmt::format("Merging audio files: {} and {}", mic_file_path, sys_file_path));
    auto merged = merged_path_for(mic_file_path);
    if (!merged) return merged.error();
    const std::string& out_text = merged->text;

    std::error_code ec;
    if (std::filesystem::exists(merged->path, ec)) {
        print_out(fmt::format("Merged file already exists: {}", out_text));
        return out_text;
    }

    auto mic = open_track(mic_file_path, "mic", "Mic");
    if (!mic) return mic.error();
    auto sys = open_track(sys_file_path, "system", "System");
    if (!sys) return sys.error();
    for (const Track* t : {&*mic, &*sys})
        if (!t->holds_audio()) print_out(fmt::format("The {} recording holds no audio: {}", t->label, t->none));

    // A merge of nothing would cost the recording its sources and pass for a meeting: refused,
    // and the sources stay.
    if (!mic->holds_audio() && !sys->holds_audio()) return CommandError(std::string(kNoAudioText));
    auto written = mic->holds_audio() && sys->holds_audio() ? write_mix(*mic, *sys, *merged)
                   : mic->holds_audio()                     ? write_lone(*mic, *merged)
                                                            : write_lone(*sys, *merged);
    if (!written) return written.error();

    delete_sources(mic_file_path, *mic, sys_file_path, *sys);
    print_out("Audio files merged successfully to: " + out_text);
    return out_text;
}

}  // namespace tesmors::library
