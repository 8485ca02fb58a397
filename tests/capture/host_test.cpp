// The host dispatch: host ids, the fixed answers of the ScreenCaptureKit host, and the
// CoreAudio host passing the device layer's answers through.
#include <gtest/gtest.h>

#include "capture/capture_support.hpp"
#include "capture/host.hpp"

using namespace tesmors::audio;
using namespace capture_test;
using Kind = AudioError::Kind;

// Host ids have fixed names and fixed enum values, CoreAudio 0 and ScreenCaptureKit 1;
// host_from_id returns a host that reports the id it was asked for.
TEST(HostIds, NamesAndDefault) {
    EXPECT_EQ(host_id_name(HostId::CoreAudio), "CoreAudio");
    EXPECT_EQ(host_id_name(HostId::ScreenCaptureKit), "ScreenCaptureKit");
    EXPECT_EQ(static_cast<int>(HostId::CoreAudio), 0);
    EXPECT_EQ(static_cast<int>(HostId::ScreenCaptureKit), 1);
    // Each of three calls to default_host gives CoreAudio, so the default does not change from one
    // call to the next.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(default_host().id(), HostId::CoreAudio);
    EXPECT_EQ(host_from_id(HostId::ScreenCaptureKit).id(), HostId::ScreenCaptureKit);
}

// Every error kind maps to one fixed message, and debug_string renders DeviceConfig in a
// struct-like form; these strings reappear verbatim in the recorders' printed lines.
TEST(ErrorTexts, EveryKindHasItsText) {
    struct Case {
        AudioError e;
        const char* text;
    } cases[] = {
        {AudioError::backend("boom"), "A backend-specific error has occurred: boom"},
        {AudioError(Kind::DeviceNotAvailable),
         "The requested device is no longer available. For example, it has been unplugged."},
        {AudioError(Kind::StreamTypeNotSupported), "The requested stream type is not supported by the device."},
        {AudioError(Kind::StreamConfigNotSupported),
         "The requested stream configuration is not supported by the device."},
        {AudioError(Kind::InvalidArgument), "The requested device does not support this capability (invalid argument)"},
        {AudioError(Kind::StreamIdOverflow), "Adding a new stream ID would cause an overflow"},
        {AudioError(Kind::StreamDeviceNotAvailable), "the device associated with the stream is no longer available"},
    };
    // For a backend error, text() is the fixed prefix followed by the message it was built with,
    // as "boom" shows.
    for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.text);
    EXPECT_EQ(std::string(sample_type_name(SampleType::I32)), "I32");
    // An unknown buffer size prints as the bare word Unknown, while a range prints its min and
    // max, as the next case shows.
    EXPECT_EQ(debug_string(DeviceConfig{2, 48000, BufferRange::unknown(), SampleType::F32}),
              "DeviceConfig { channels: 2, sample_rate: 48000, buffer_size: Unknown, sample_format: F32 }");
    EXPECT_EQ(debug_string(DeviceConfig{1, 44100, BufferRange::range(64, 4096), SampleType::I16}),
              "DeviceConfig { channels: 1, sample_rate: 44100, buffer_size: Range { min: 64, max: 4096 }, "
              "sample_format: I16 }");
}

// With displays 7 and 9 installed, the ScreenCaptureKit host lists one device per display, in the
// order given, each named "Display " plus its id.
TEST(ScreenCaptureKitHost, FixedAnswersForADisplay) {
    ScopedDisplays displays({7, 9});
    Host host = host_from_id(HostId::ScreenCaptureKit);
    auto devices = host.devices();
    ASSERT_TRUE(devices);
    // The device list is an iterator: two next() calls give the two displays, and a third gives
    // nothing.
    auto first = devices->next();
    auto second = devices->next();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(devices->next());
    EXPECT_EQ(first->host_id(), HostId::ScreenCaptureKit);
    EXPECT_EQ(*first->name(), "Display 7");
    EXPECT_EQ(*second->name(), "Display 9");

    EXPECT_TRUE(first->supports_input());
    EXPECT_FALSE(first->supports_output());
    auto inputs = first->supported_input_configs();
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->size(), 1u);
    // The one input range pins the rate, with min and max both 48000, and leaves the buffer size
    // unknown.
    EXPECT_EQ((*inputs)[0], (DeviceConfigRange{2, 48000, 48000, BufferRange::unknown(), SampleType::F32}));
    // Asking for output configs succeeds with an empty list, but asking for the default output
    // config fails with StreamTypeNotSupported.
    ASSERT_TRUE(first->supported_output_configs());
    EXPECT_TRUE(first->supported_output_configs()->empty());
    EXPECT_EQ(*first->default_input_config(), (DeviceConfig{2, 48000, BufferRange::unknown(), SampleType::F32}));
    auto out = first->default_output_config();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), Kind::StreamTypeNotSupported);

    // The default input device is the first listed display.
    auto def = host.default_input_device();
    ASSERT_TRUE(def);
    EXPECT_EQ(*def->name(), "Display 7");
    EXPECT_FALSE(host.default_output_device());
}

// One host object is reused while the installed display answer changes, so each devices() call
// consults the current source.
TEST(ScreenCaptureKitHost, NoDisplayOrFailedListing) {
    Host host = host_from_id(HostId::ScreenCaptureKit);
    {
        ScopedDisplays none({});
        auto devices = host.devices();
        ASSERT_TRUE(devices);
        EXPECT_FALSE(devices->next());
        EXPECT_FALSE(host.default_input_device());  // none, not an error
    }
    {
        // A listing error given to ScopedDisplays surfaces as a backend error carrying that
        // message. The default input device is then simply absent.
        ScopedDisplays failing({}, "The user declined");
        auto devices = host.devices();
        ASSERT_FALSE(devices);
        EXPECT_EQ(devices.error().text(), "A backend-specific error has occurred: The user declined");
        EXPECT_FALSE(host.default_input_device());
    }
}

// A content answer with neither displays nor an error counts as a failure, not as an empty list.
TEST(ScreenCaptureKitHost, ContentWithoutDisplaysOrErrorIsAFailure) {
    tesmors::platform::screencapture::replace_content_source(
        [] { return tesmors::platform::screencapture::ContentAnswer{}; });
    auto devices = host_from_id(HostId::ScreenCaptureKit).devices();
    // The real source is restored before any assertion, so a failing check cannot leave the
    // replacement behind for later tests.
    tesmors::platform::screencapture::replace_content_source(nullptr);
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().description(), "Failed to get current shareable content");
}

// The CoreAudio host forwards the fake layer's devices, defaults and failures without changing
// them.
TEST(CoreAudioHost, PassesTheLayerThrough) {
    ScopedLayer layer(std::make_shared<FakeLayer>());
    // add returns the id the layer assigns, and the test compares the host's devices against these
    // ids.
    auto mic = layer->add(input_device("Mic", 1, 44100, SampleType::I16));
    auto spk = layer->add(output_device("Speakers", 2, 48000));
    FakeDevice broken;
    broken.name = "Broken";
    broken.ranges_fail = true;
    auto brk = layer->add(broken);
    layer->default_in = mic;
    layer->default_out = spk;

    Host host = default_host();
    auto devices = host.devices();
    ASSERT_TRUE(devices);
    std::vector<std::string> names;
    // Listed devices are never marked default, even the layer's default ones, and they come in the
    // order the layer added them.
    while (auto d = devices->next()) {
        ASSERT_TRUE(d->core_audio());
        EXPECT_FALSE(d->core_audio()->is_default);
        names.push_back(*d->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Mic", "Speakers", "Broken"}));

    auto in = host.default_input_device();
    // Only devices obtained through default_input_device or default_output_device carry is_default
    // true, along with the layer's id.
    ASSERT_TRUE(in && in->core_audio());
    EXPECT_TRUE(in->core_audio()->is_default);
    EXPECT_EQ(in->core_audio()->id, mic);
    EXPECT_TRUE(in->supports_input());
    EXPECT_FALSE(in->supports_output());
    auto out = host.default_output_device();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->core_audio()->id, spk);
    EXPECT_FALSE(out->supports_input());
    EXPECT_TRUE(out->supports_output());
    // An output-only device has no default input config.
    EXPECT_EQ(out->default_input_config().error().kind(), Kind::StreamTypeNotSupported);

    // A Device can be built straight from a layer id, without going through the host's listing.
    Device b(CoreAudioDevice{brk, false});
    EXPECT_FALSE(b.supports_input());  // a failed listing counts as none
    EXPECT_FALSE(b.supports_output());

    // Once the default input is cleared and the listing fails, the default input and the device
    // list both report nothing.
    layer->default_in.reset();
    layer->listing_fails = true;
    EXPECT_FALSE(host.default_input_device());
    EXPECT_FALSE(host.devices());
}

// A CoreAudio stream is built by the layer. Dropping the stream releases the callbacks it holds.
TEST(CoreAudioHost, StreamsReachTheLayerAndDropReleasesCallbacks) {
    ScopedLayer layer(std::make_shared<FakeLayer>());
    auto mic = layer->add(input_device("Mic", 2, 48000));
    Device d(CoreAudioDevice{mic, true});
    // The data callback captures this token, so its use count shows whether the stream still holds
    // the callback: 2 while the stream lives, 1 after it is dropped.
    auto token = std::make_shared<int>(0);
    {
        auto s = d.build_input_stream(
            {2, 48000, BufferRequest::default_size()}, SampleType::F32, [token](const InputData&, const InputTimes&) {},
            [](const AudioError&) {});
        ASSERT_TRUE(s);
        EXPECT_EQ(s->host_id(), HostId::CoreAudio);
        EXPECT_EQ(token.use_count(), 2);
        // play() on the stream reaches the layer's fake stream, which records that it is playing
        // and the params it was opened with.
        ASSERT_TRUE(s->play());
        EXPECT_TRUE(layer->last_stream().playing);
        EXPECT_EQ(layer->last_stream().params.channels, 2);
    }
    EXPECT_TRUE(layer->last_stream().dropped);
    EXPECT_EQ(token.use_count(), 1);

    // A build error set on the layer's device entry is returned unchanged by build_input_stream.
    layer->table[mic].build_error = AudioError(Kind::StreamConfigNotSupported);
    auto failed = d.build_input_stream({2, 48000, {}}, SampleType::F32, nullptr, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Kind::StreamConfigNotSupported);
}
