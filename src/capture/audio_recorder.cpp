#include "capture/audio_recorder.hpp"

#include <filesystem>
#include <system_error>

#include "capture/print.hpp"

namespace tesmors::audio {

namespace fs = std::filesystem;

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
    return std::make_shared<LockedWavWriter>(std::move(*w));
}

void replace_active_stream(ActiveStream& active, std::optional<Stream> stream, fs::path path) {
    std::lock_guard lock(active.mutex);
    active.stream.reset();  // the old stream stops here, under the lock
    active.stream = std::move(stream);
    active.path = active.stream ? std::move(path) : fs::path();
}

void release_same_file(ActiveStream& active, const std::string& path) {
    std::lock_guard lock(active.mutex);
    std::error_code ec;
    if (!active.stream || active.path.empty() || !fs::equivalent(path, active.path, ec)) return;
    active.stream.reset();
    active.path.clear();
}

AudioRecorder::AudioRecorder()
    : is_capturing_(std::make_shared<std::atomic<bool>>(false)), active_stream_(std::make_shared<ActiveStream>()) {}

AudioRecorder::~AudioRecorder() { (void)stop_recording(); }

template <class T>
Result<Stream> AudioRecorder::create_stream(const Device& device, const DeviceConfig& config,
                                            const SharedWavWriter& writer) {
    StreamParams params{config.channels, config.sample_rate, BufferRequest::default_size()};
    auto stream = device.build_input_stream(params, config.sample_format, mic_data_callback<T>(is_capturing_, writer),
                                            stream_error_callback());
    if (!stream) return stream.error().to_error();
    return std::move(*stream);
}

Status<> AudioRecorder::start_recording(const std::string& path) {
    print_out("[MIC AUDIO] Starting recording to file: " + debug_quoted(path));

    Host host = default_host();
    std::optional<Device> device = host.default_input_device();
    if (!device) return Error("Failed to get default input device");

    auto name = device->name();
    if (!name) return name.error().to_error();
    print_out("[MIC AUDIO] Using input device: " + *name);

    auto config = device->default_input_config();
    if (!config) return config.error().to_error().context("Failed to get default input config");
    print_out("[MIC AUDIO] Default input config: " + debug_string(*config));

    is_capturing_->store(true);

    if (auto r = create_parent_folder(path); !r) return r;

    WavFormat format{config->channels, config->sample_rate, 16, WavSampleFormat::Int};
    print_out("[MIC AUDIO] Creating WAV file with spec: " + debug_string(format));
    release_same_file(*active_stream_, path);
    auto writer = create_wav_writer(path, format);
    if (!writer) return writer.error();

    std::optional<Result<Stream>> stream;
    switch (config->sample_format) {
        case SampleType::I16:
            stream.emplace(create_stream<std::int16_t>(*device, *config, *writer));
            break;
        case SampleType::F32:
            stream.emplace(create_stream<float>(*device, *config, *writer));
            break;
        default:
            return Error("Unsupported sample format");
    }
    if (!*stream) return stream->error();

    if (auto played = (*stream)->play(); !played) return played.error().to_error();

    replace_active_stream(*active_stream_, std::move(**stream), fs::absolute(path));
    return Unit{};
}

Status<> AudioRecorder::stop_recording() {
    print_out("[MIC AUDIO] Stopping recording");
    is_capturing_->store(false);
    replace_active_stream(*active_stream_, std::nullopt);
    return Unit{};
}

}  // namespace tesmors::audio
