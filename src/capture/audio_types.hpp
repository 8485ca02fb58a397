#pragma once
// The audio value types as the capture code names them (defined by the audio input layer).
#include "platform/audio/types.hpp"

namespace tesmors::audio {

using platform::audio::AudioError;
using platform::audio::BackendError;
using platform::audio::BufferRange;
using platform::audio::BufferRequest;
using platform::audio::DataCallback;
using platform::audio::debug_string;
using platform::audio::DeviceConfig;
using platform::audio::DeviceConfigRange;
using platform::audio::ErrorCallback;
using platform::audio::InputData;
using platform::audio::InputTimes;
using platform::audio::sample_type_name;
using platform::audio::sample_type_width;
using platform::audio::SampleType;
using platform::audio::StreamParams;
using platform::audio::StreamTime;

}  // namespace tesmors::audio
