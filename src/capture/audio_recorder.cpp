/*
 * Records the default microphone by opening an input stream with the device's own channels, rate
 * and sample format, then handing it to the RecordingSession. start_recording picks the callback's
 * sample type from the device format, while the WAV file is always 16-bit integer.
 */
#include "capture/audio_recorder.hpp"

#include "common/print.hpp"

namespace tesmors::audio {

AudioRecorder::AudioRecorder() : session_("[MIC AUDIO] ") {}

// Stops any running stream and discards the status, which stop_recording always returns as
// success.
AudioRecorder::~AudioRecorder() { (void)stop_recording(); }

template <class T>
Result<Stream> AudioRecorder::create_stream(const Device& device, const DeviceConfig& config,
                                            const CaptureFlag& is_capturing, const SharedWavWriter& writer) {
    // Uses the device's default channels and rate with the default buffer size; a build error is
    // converted to the common Error type.
    StreamParams params{config.channels, config.sample_rate, BufferRequest::default_size()};
    auto stream = device.build_input_stream(params, config.sample_format, mic_data_callback<T>(is_capturing, writer),
                                            stream_error_callback());
    if (!stream) return stream.error().to_error();
    return std::move(*stream);
}

Status<> AudioRecorder::start_recording(const std::string& path) {
    const std::int64_t started = monotonic_ns();
    // The guard lives for the whole start, covering every sound-server call below.
    platform::audio::GiveUpWhen give_up(interrupt_start_);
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

    WavFormat format{config->channels, config->sample_rate, 16, WavSampleFormat::Int};
    auto build = [&](const CaptureFlag& flag, const SharedWavWriter& writer) -> Result<Stream> {
        // Only I16 and F32 devices are accepted. The builder is handed to session_.start, which
        // supplies the capture flag and the writer, so an unsupported format fails the start.
        switch (config->sample_format) {
            case SampleType::I16:
                return create_stream<std::int16_t>(*device, *config, flag, writer);
            case SampleType::F32:
                return create_stream<float>(*device, *config, flag, writer);
            default:
                return Error("Unsupported sample format");
        }
    };
    return session_.start(path, format, build, started);
}

Status<> AudioRecorder::stop_recording() {
    print_out("[MIC AUDIO] Stopping recording");
    session_.stop();
    return Unit{};
}

}  // namespace tesmors::audio
