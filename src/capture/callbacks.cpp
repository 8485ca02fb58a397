#include "capture/callbacks.hpp"

#include <span>
#include <vector>

#include "capture/convert.hpp"
#include "capture/print.hpp"

namespace tesmors::audio {

namespace {

void report_write_error(const Error& e) { print_err("Error writing sample: " + e.message()); }

std::int16_t to_i16(float s) { return float_to_i16(s); }
std::int16_t to_i16(std::int16_t s) { return i16_to_i16(s); }

}  // namespace

template <class T>
DataCallback mic_data_callback(CaptureFlag is_capturing, SharedWavWriter writer) {
    return
        [is_capturing = std::move(is_capturing), writer = std::move(writer)](const InputData& data, const InputTimes&) {
            if (!is_capturing->load()) return;
            std::span<const T> samples = data.as<T>();
            std::lock_guard lock(writer->mutex);
            WavWriter& w = *writer->writer;
            for (T s : samples) {
                if (auto r = w.write_sample(to_i16(s)); !r) report_write_error(r.error());
            }
        };
}

template <class T>
DataCallback system_data_callback(CaptureFlag is_capturing, SharedWavWriter writer, std::uint16_t channels) {
    return [is_capturing = std::move(is_capturing), writer = std::move(writer), channels](const InputData& data,
                                                                                          const InputTimes&) {
        if (!is_capturing->load()) return;
        std::span<const float> input;
        std::vector<float> converted;
        if constexpr (std::is_same_v<T, float>) {
            input = data.as<float>();
        } else {
            std::span<const std::int16_t> samples = data.as<std::int16_t>();
            converted.reserve(samples.size());
            for (std::int16_t s : samples) converted.push_back(clamp_unit(static_cast<float>(s) * kI16ToFloat));
            input = converted;
        }
        std::vector<float> mono = audio_to_mono(input, channels);
        std::lock_guard lock(writer->mutex);
        WavWriter& w = *writer->writer;
        for (float v : mono) {
            if (auto r = w.write_sample(float_to_i16(v)); !r) report_write_error(r.error());
        }
    };
}

template DataCallback mic_data_callback<std::int16_t>(CaptureFlag, SharedWavWriter);
template DataCallback mic_data_callback<float>(CaptureFlag, SharedWavWriter);
template DataCallback system_data_callback<std::int16_t>(CaptureFlag, SharedWavWriter, std::uint16_t);
template DataCallback system_data_callback<float>(CaptureFlag, SharedWavWriter, std::uint16_t);

ErrorCallback stream_error_callback() {
    return [](const AudioError& e) { print_err("An error occurred on stream: " + e.text()); };
}

}  // namespace tesmors::audio
