// Choice of the system-sound source over tables of stand-in devices.
#include <gtest/gtest.h>

#include "capture/capture_support.hpp"
#include "capture/device_choice.hpp"

using namespace tesmors::audio;
using namespace capture_test;
using ST = SampleType;

namespace {

// Checks how the system-sound source is chosen: device_score and best_range rank configuration
// ranges, is_device_supported applies capability bounds, and get_system_audio_device picks a
// device through tiers. The tiers are displays first, then ranked output devices, then the default
// output device. Each test installs a FakeLayer through ScopedLayer and a display list through
// ScopedDisplays, adds devices to the layer, and reads what Printed captured. The assertions
// compare both the chosen device and config and the exact lines printed on stdout and stderr.
DeviceCandidate candidate(std::vector<DeviceConfigRange> ranges) {
    return {Device(CoreAudioDevice{1, false}), std::move(ranges)};
}

using Score = std::pair<std::uint16_t, std::uint32_t>;

// Holds the outcome of one choice together with the stdout and stderr lines printed while it was
// made, so tests can assert on both.
struct Choice {
    tesmors::Result<ChosenDevice> result;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// The Printed object exists for the whole call, and its lines are read only after the result is
// taken, so every line printed while choosing is in the returned Choice.
Choice choose() {
    Printed p;
    auto r = get_system_audio_device();
    return {std::move(r), p.out_lines(), p.err_lines()};
}

// On failure this returns the error message in angle brackets, so a failed choice shows up
// readably in a name comparison rather than as a bare assertion failure.
std::string chosen_name(const Choice& c) {
    return c.result ? *c.result->device.name() : "<" + c.result.error().message() + ">";
}

}  // namespace

// The score is the (channels, sample rate) pair of the least capable range, compared channels
// first. For example {(1,44100), (2,96000)} scores (1,44100), and an empty range list scores
// (0,0).
TEST(DeviceScore, LeastCapableRangeRanks) {
    EXPECT_EQ(device_score(candidate({})), Score(0, 0));
    EXPECT_EQ(device_score(candidate({range(2, 48000)})), Score(2, 48000));
    EXPECT_EQ(device_score(candidate({range(1, 44100), range(2, 96000)})), Score(1, 44100));
    EXPECT_EQ(device_score(candidate({range(2, 96000), range(2, 44100)})), Score(2, 44100));
}

// The result is the index of the greatest (channels, rate) pair. When two ranges are equal, the
// later index wins, even if they differ only in sample type, as in the I16/F32 case that returns
// 1.
TEST(BestRange, GreatestPairAndLaterWinsOnTies) {
    EXPECT_EQ(best_range({range(2, 44100), range(2, 48000), range(1, 96000)}), 1u);
    EXPECT_EQ(best_range({range(2, 48000, ST::I16), range(2, 48000, ST::F32)}), 1u);
    EXPECT_EQ(best_range({range(1, 8000)}), 0u);
}

// The cases mark the bounds: 1 and 2 channels pass while 0 and 6 fail; 8000 and 192000 Hz pass
// while 4000 and 192001 fail; I16 and F32 pass while I32 and F64 fail. Output-only devices are
// judged on their output config.
TEST(IsDeviceSupported, CapabilityBounds) {
    ScopedLayer layer(std::make_shared<FakeLayer>());
    struct Case {
        FakeDevice d;
        bool ok;
    } cases[] = {
        {input_device("a", 1, 8000, ST::I16), true},    {input_device("b", 2, 192000), true},
        {input_device("c", 6, 48000), false},           {input_device("d", 2, 4000), false},
        {input_device("e", 2, 192001), false},          {input_device("f", 2, 48000, ST::I32), false},
        {input_device("g", 0, 48000), false},           {output_device("h", 2, 48000), true},  // output config used
        {output_device("i", 2, 48000, ST::F64), false},
    };
    for (auto& c : cases) {
        auto id = layer->add(c.d);
        Printed p;
        EXPECT_EQ(is_device_supported(Device(CoreAudioDevice{id, false})), c.ok) << c.d.name;
        // A rejected device prints exactly one line naming it, and an accepted one prints nothing.
        if (c.ok)
            EXPECT_EQ(p.out(), "");
        else
            EXPECT_EQ(p.out(), "[SYS AUDIO] Device '" + c.d.name + "' failed capability checks\n");
    }
    // No name, or neither configuration: false without a line.
    FakeDevice nameless = input_device("x", 2, 48000);
    // A failed name lookup, and a device with neither input nor output configuration, are both
    // rejected without printing the capability line.
    nameless.name_fails = true;
    FakeDevice configless;
    configless.name = "y";
    for (auto& d : {nameless, configless}) {
        auto id = layer->add(d);
        Printed p;
        EXPECT_FALSE(is_device_supported(Device(CoreAudioDevice{id, false})));
        EXPECT_EQ(p.out(), "");
    }
}

// Displays are chosen even though an output device is present. Only the stdout and stderr lines
// listed below may appear.
TEST(SystemAudioDevice, DisplaysComeFirst) {
    ScopedLayer layer(std::make_shared<FakeLayer>());
    layer->add(output_device("Speakers", 2, 96000));
    ScopedDisplays displays({5, 6});
    auto c = choose();
    ASSERT_TRUE(c.result) << c.result.error().chain();
    // The two displays score equally, so the first in the list is kept.
    EXPECT_EQ(chosen_name(c), "Display 5");  // both score (2, 48000): the first one
    EXPECT_EQ(c.result->config, (DeviceConfig{2, 48000, BufferRange::unknown(), ST::F32}));
    EXPECT_EQ(c.out, (std::vector<std::string>{
                         "[SYS AUDIO] DEBUG: get_system_audio_device function called",
                         "[SYS AUDIO] ScreenCaptureKit host available",
                         "[SYS AUDIO] Using device: Display 5 with config: DeviceConfig { channels: 2, sample_rate: "
                         "48000, buffer_size: Unknown, sample_format: F32 }",
                     }));
    EXPECT_EQ(c.err, std::vector<std::string>{"[SYS AUDIO] DEBUG: get_system_audio_device function called (stderr)"});
}

TEST(SystemAudioDevice, OutputDevicesWhenNoDisplay) {
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        std::string chosen;
        std::optional<DeviceConfig> config;
        // Only the lines between the three fixed opening lines and the final "Using device" line
        // are listed here.
        std::vector<std::string> lines;  // besides the fixed ones
        bool listing_fails = false;
    };
    FakeDevice a = output_device("A", 2, 48000);
    FakeDevice b = output_device("B", 1, 44100);
    // B's least capable range is (1,44100), so it ranks below A's (2,48000) even though B also
    // offers (2,96000).
    b.outputs = {range(1, 44100), range(2, 96000)};
    FakeDevice ranged = output_device("R", 2, 48000);
    // The greatest pair is (2,48000), which appears twice; the later F32 range is the one opened.
    ranged.outputs = {range(2, 44100), range(2, 48000, ST::I16), range(1, 96000), range(2, 48000, ST::F32)};
    FakeDevice dell = output_device("DELL USB Audio Speakers", 2, 96000);
    FakeDevice six = output_device("Six", 6, 48000);
    FakeDevice slow = output_device("Slow", 2, 4000);
    FakeDevice wide = output_device("Wide", 2, 48000, ST::I32);
    FakeDevice norange = output_device("NoRanges", 2, 48000);
    norange.ranges_fail = true;
    FakeDevice mic = input_device("Mic", 2, 96000);  // not an output device
    Case cases[] = {
        {"ranking by the least capable range", {b, a}, "A", config(2, 48000), {}},
        {"equal scores keep their order",
         {output_device("X", 2, 48000), output_device("Y", 2, 48000)},
         "X",
         config(2, 48000),
         {}},
        {"the later of equal ranges is opened", {ranged}, "R", config(2, 48000, ST::F32), {}},
        {"known problematic names, any case",
         {dell, output_device("Plain", 1, 8000)},
         "Plain",
         config(1, 8000),
         {"[SYS AUDIO] Skipping known problematic device: DELL USB Audio Speakers"}},
        {"capability failures",
         {six, slow, wide, output_device("Ok", 1, 16000)},
         "Ok",
         config(1, 16000),
         {"[SYS AUDIO] Device 'Six' failed capability checks", "[SYS AUDIO] Skipping unsupported device: Six",
          "[SYS AUDIO] Device 'Slow' failed capability checks", "[SYS AUDIO] Skipping unsupported device: Slow",
          "[SYS AUDIO] Device 'Wide' failed capability checks", "[SYS AUDIO] Skipping unsupported device: Wide"}},
        {"range failures and input devices skipped silently",
         {norange, mic, output_device("Z", 2, 22050)},
         "Z",
         config(2, 22050),
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedLayer layer(std::make_shared<FakeLayer>());
        for (auto& d : c.devices) layer->add(d);
        // An empty display list sends the choice on to the output-device tier.
        ScopedDisplays none({});
        auto got = choose();
        ASSERT_TRUE(got.result) << got.result.error().chain();
        EXPECT_EQ(chosen_name(got), c.chosen);
        EXPECT_EQ(got.result->config, *c.config);
        EXPECT_EQ(got.out[1], "[SYS AUDIO] ScreenCaptureKit host available");
        EXPECT_EQ(got.out[2], "[SYS AUDIO] Using default host: CoreAudio");
        // This slice drops out[0..2] and the final line, leaving only the skip and failure lines.
        std::vector<std::string> middle(got.out.begin() + 3, got.out.end() - 1);
        EXPECT_EQ(middle, c.lines);
        EXPECT_EQ(got.out.back(), "[SYS AUDIO] Using device: " + c.chosen + " with config: " + debug_string(*c.config));
    }
}

TEST(SystemAudioDevice, FailedDisplayListingFallsToOutputDevicesSilently) {
    ScopedLayer layer(std::make_shared<FakeLayer>());
    layer->add(output_device("Speakers", 2, 48000));
    // The listing error message must not reach stdout; the choice moves on to Speakers as if no
    // display existed.
    ScopedDisplays failing({}, "Screen recording is not permitted");
    auto c = choose();
    ASSERT_TRUE(c.result);
    EXPECT_EQ(chosen_name(c), "Speakers");
    for (const auto& l : c.out) EXPECT_EQ(l.find("permitted"), std::string::npos) << l;
}

TEST(SystemAudioDevice, DefaultOutputDeviceTier) {
    ScopedDisplays none({});
    {
        // No candidates: the default output device.
        ScopedLayer layer(std::make_shared<FakeLayer>());
        // With the device listing failing there are no candidates, so the default output device is
        // used, announced with its own "Using default output device" line.
        layer->listing_fails = true;
        layer->default_out = layer->add(output_device("Default Out", 2, 44100, ST::I16));
        auto c = choose();
        ASSERT_TRUE(c.result) << c.result.error().chain();
        EXPECT_EQ(chosen_name(c), "Default Out");
        EXPECT_EQ(c.result->config, config(2, 44100, ST::I16));
        EXPECT_EQ(c.out.back(), "[SYS AUDIO] Using default output device: Default Out with config: " +
                                    debug_string(config(2, 44100, ST::I16)));
    }
    struct Case {
        const char* what;
        std::optional<FakeDevice> out;
        std::string error;
    };
    FakeDevice unsupported = output_device("Bad", 8, 48000);
    // Without output ranges the device is not a candidate; only its default output config is left
    // to check, and the 8 channels fail it.
    unsupported.outputs.clear();  // not a candidate, only the default
    FakeDevice inputonly = input_device("InOnly", 2, 48000);
    // With inputs cleared as well, the device has no configuration at all, so reading its default
    // output config fails.
    inputonly.inputs.clear();
    Case cases[] = {
        {"no default output device", std::nullopt, "No default output device available"},
        {"default output device unsupported", unsupported, "Default output device is not supported"},
        {"no output configuration", inputonly, "Failed to get default output config"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedLayer layer(std::make_shared<FakeLayer>());
        if (c.out) layer->default_out = layer->add(*c.out);
        auto got = choose();
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error().message(), c.error);
    }
    {
        ScopedLayer layer(std::make_shared<FakeLayer>());
        layer->default_out = layer->add(inputonly);
        auto got = choose();
        // The error keeps the layer's own failure as its cause beneath the top-level message.
        ASSERT_NE(got.result.error().cause(), nullptr);
        EXPECT_EQ(got.result.error().cause()->message(), "The requested stream type is not supported by the device.");
    }
}
