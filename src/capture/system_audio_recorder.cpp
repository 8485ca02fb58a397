/*
 * Records system sound through a RecordingSession. A start picks the system-sound device, or the
 * default input device when that lookup fails, and hands the session a builder that turns the
 * device's I16 or F32 samples into a mono 16-bit WAV at the device rate. The start time is taken
 * on entry and passed as the track's time zero. A GiveUpWhen guard tied to the interrupt flag is
 * held for the whole start. The destructor stops, so a recorder dropped while running still
 * completes its file.
 */
#include "capture/system_audio_recorder.hpp"

#include "capture/device_choice.hpp"
#include "common/print.hpp"

namespace tesmors::audio {

SystemAudioRecorder::SystemAudioRecorder() : session_("[SYS AUDIO] ") {
    print_out("[SYS AUDIO] Initializing SystemAudioRecorder");
    print_out("[SYS AUDIO] IMPORTANT: Using frontend-granted permissions only. No permission checks in backend.");
    print_out("[SYS AUDIO] Using audio host: " + std::string(host_id_name(default_host().id())));
}

// Also runs when nothing was started; the session then finds no stream to drain or drop.
SystemAudioRecorder::~SystemAudioRecorder() { (void)stop_recording(); }

Status<> SystemAudioRecorder::start_recording(const std::string& path) {
    // Taken before the device lookup, so the lookup's duration does not move the track's zero on
    // hosts that keep time.
    const std::int64_t started = monotonic_ns();
    // Lives until this method returns, covering the device lookup and the session start.
    platform::audio::GiveUpWhen give_up(interrupt_start_);
    print_out("[SYS AUDIO] Starting system audio recording to file: " + debug_quoted(path));
    print_out("[SYS AUDIO] WARNING: No permission checks in backend. Assuming frontend has confirmed permissions.");
    print_out("[SYS AUDIO] DEBUG: About to call get_system_audio_device");
    print_err("[SYS AUDIO] DEBUG: About to call get_system_audio_device (stderr)");

    std::optional<ChosenDevice> chosen;
    if (auto r = get_system_audio_device()) {
        print_out("[SYS AUDIO] Successfully obtained system audio device");
        print_err("[SYS AUDIO] DEBUG: Successfully obtained system audio device (stderr)");
        chosen.emplace(std::move(*r));
    } else {
        const std::string& e = r.error().message();
        print_out("[SYS AUDIO] \u26a0\ufe0f Failed to get system audio device: " + e);
        print_err("[SYS AUDIO] DEBUG: Failed to get system audio device: " + e + " (stderr)");
        print_out("[SYS AUDIO] Falling back to default input device (microphone)");
        std::optional<Device> mic = default_host().default_input_device();
        // Each fallback failure returns before the session is reached, so a running recording is
        // left untouched.
        if (!mic) return Error("No default input device available");
        auto config = mic->default_input_config();
        if (!config) return config.error().to_error().context("Failed to get default input config");
        auto name = mic->name();
        if (!name) return name.error().to_error();
        print_out("[SYS AUDIO] Using fallback device: " + *name + " (microphone)");
        chosen.emplace(ChosenDevice{std::move(*mic), *config});
    }
    // These references point into chosen, which lives until the method returns. The build lambda
    // captures them by reference and is called only inside session_.start.
    const Device& device = chosen->device;
    const DeviceConfig& config = chosen->config;

    print_out("[SYS AUDIO] Using device with " + std::to_string(config.channels) + " channels at " +
              std::to_string(config.sample_rate) + " Hz");

    // The file is mono 16-bit integer whatever the device delivers. The callback gets the device's
    // channel count to read the incoming frames.
    WavFormat format{1, config.sample_rate, 16, WavSampleFormat::Int};
    auto build = [&](const CaptureFlag& flag, const SharedWavWriter& writer) -> Result<Stream> {
        DataCallback data;
        // Only I16 and F32 devices can record. Any other format fails in the builder, which runs
        // after the session has already created the WAV file.
        switch (config.sample_format) {
            case SampleType::I16:
                data = system_data_callback<std::int16_t>(flag, writer, config.channels);
                break;
            case SampleType::F32:
                data = system_data_callback<float>(flag, writer, config.channels);
                break;
            default:
                return Error("Unsupported sample format: " + std::string(sample_type_name(config.sample_format)));
        }
        // The stream asks for the device's own channels and rate, not the file's mono layout.
        StreamParams params{config.channels, config.sample_rate, BufferRequest::default_size()};
        auto stream = device.build_input_stream(params, config.sample_format, std::move(data), stream_error_callback());
        if (!stream) return stream.error().to_error();
        return std::move(*stream);
    };
    // This line comes before the stream is started.
    return session_.start(path, format, build, started,
                          [] { print_out("[SYS AUDIO] Successfully started system audio recording"); });
}

// Always succeeds; errors from completing the file are not reported here.
Status<> SystemAudioRecorder::stop_recording() {
    print_out("[SYS AUDIO] Stopping system audio recording");
    session_.stop();
    return Unit{};
}

}  // namespace tesmors::audio
