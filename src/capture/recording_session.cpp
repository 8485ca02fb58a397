#include "capture/recording_session.hpp"

#include <system_error>

#include "common/print.hpp"

namespace tesmors::audio {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kDrainWithin{500};

// Stores `stream` as the active one, dropping the old one under the lock.
void replace_active_stream(ActiveStream& active, std::optional<Stream> stream, fs::path path = {},
                           std::weak_ptr<LockedWavWriter> writer = {}) {
    std::lock_guard lock(active.mutex);
    active.stream.reset();  // the old stream stops here, under the lock
    active.stream = std::move(stream);
    active.path = active.stream ? std::move(path) : fs::path();
    active.writer = active.stream ? std::move(writer) : std::weak_ptr<LockedWavWriter>();
}

// A start into the very file the running stream writes ends that stream first: two writers
// on one file would interleave their data and headers.
void release_same_file(ActiveStream& active, const std::string& path) {
    std::lock_guard lock(active.mutex);
    std::error_code ec;
    if (!active.stream || active.path.empty() || !fs::equivalent(path, active.path, ec)) return;
    active.stream.reset();
    active.path.clear();
    active.writer.reset();
}

}  // namespace

Status<> create_parent_folder(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return Unit{};
    std::error_code ec;
    (void)fs::status(parent, ec);
    if (!ec) return Unit{};
    // Missing (or unreadable): create it with every missing ancestor.
    fs::create_directories(parent, ec);
    if (ec) return Error(ec.message()).context("Failed to create output directory");
    return Unit{};
}

Result<SharedWavWriter> create_wav_writer(const std::string& path, const WavFormat& format) {
    auto w = WavWriter::create(path, format);
    if (!w) return w.error().context("Failed to create WAV writer");
    return std::make_shared<LockedWavWriter>(std::move(*w), format.channels, format.sample_rate);
}

RecordingSession::RecordingSession(std::string_view prefix)
    : prefix_(prefix),
      is_capturing_(std::make_shared<std::atomic<bool>>(false)),
      active_(std::make_shared<ActiveStream>()) {}

RecordingSession::~RecordingSession() {
    is_capturing_->store(false);
    replace_active_stream(*active_, std::nullopt);
}

Status<> RecordingSession::start(const std::string& path, const WavFormat& format, const BuildStream& build,
                                 std::int64_t started_ns, const std::function<void()>& before_play) {
    is_capturing_->store(true);

    if (auto r = create_parent_folder(path); !r) return r;

    print_out(prefix_ + "Creating WAV file with spec: " + debug_string(format));
    release_same_file(*active_, path);
    auto writer = create_wav_writer(path, format);
    if (!writer) return writer.error();

    auto stream = build(is_capturing_, *writer);
    if (!stream) return stream.error();

    if (before_play) before_play();

    // For hosts whose buffers carry capture times on the monotonic clock, the track starts when
    // the start was asked for, not when its device opened: the two recorders of a meeting are
    // started together but open their devices at different paces (the system sound connects
    // only as it plays), and the tracks must line up.
    if (stream->keeps_time()) {
        std::lock_guard lock((*writer)->mutex);
        (*writer)->clock.origin_ns = started_ns;
    }
    if (auto played = stream->play(); !played) return played.error().to_error();

    replace_active_stream(*active_, std::move(*stream), fs::absolute(path), *writer);
    return Unit{};
}

void RecordingSession::stop() {
    // What the device handed over before the stop belongs in the file: it reaches the writer
    // while capture is still on (within a bound, for a disk that holds writes up).
    {
        std::lock_guard lock(active_->mutex);
        if (active_->stream) active_->stream->drain(kDrainWithin);
    }
    is_capturing_->store(false);
    std::shared_ptr<LockedWavWriter> writer;
    {
        std::lock_guard lock(active_->mutex);
        writer = active_->writer.lock();
    }
    if (writer) {
        std::lock_guard lock(writer->mutex);
        // A device that handed over nothing recorded nothing: the file stays without samples
        // (the merge refuses it) rather than holding silence that would pass for the meeting.
        if (!writer->received)
            print_err(prefix_ +
                      "\u26a0\ufe0f No audio arrived from the device during the recording; the file holds none");
        fill_gap_until(*writer, monotonic_ns());
    }
    writer.reset();  // the stream stays the writer's only owner
    replace_active_stream(*active_, std::nullopt);
}

}  // namespace tesmors::audio
