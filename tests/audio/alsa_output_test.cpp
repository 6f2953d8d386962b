// The ALSA output layer against real alsa-lib: the default device as the
// temporary .asoundrc defines it, streams paced by the real-time test sink and
// recorded by the file plugin, and the failure paths.

#include "audio/alsa_output.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/recovery_backoff.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/output_threads.h"

namespace lumivane::audio::alsa {
namespace {

using namespace std::chrono_literals;
using test::AlsaFixture;
using test::AlsaSinkOptions;
using test::output_thread_count;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Waits up to `limit` for `done`; a bound for hangs, not a speed check.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

Device default_device() {
  auto device = default_host().default_output_device();
  if (!device) throw std::runtime_error("no default device behind the fixture");
  return *device;
}

// Sample c of frame f is f + c/8: exact in a float for every frame a test
// plays, so any lost, repeated or shifted frame or channel shows in the file.
float marker(std::size_t frame, std::size_t channel) {
  return static_cast<float>(frame) + 0.125f * static_cast<float>(channel);
}

// A data callback writing marker frames, counting what it produced.
struct MarkerSource {
  explicit MarkerSource(unsigned channel_count) : channels(channel_count) {}
  DataCallback callback() {
    return [this](std::span<float> out) {
      const std::size_t frames = out.size() / channels;
      const std::size_t first = produced.load();
      for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = marker(first + f, c);
      produced.store(first + frames);
      if (out.size() % channels != 0) partial_frames.store(true);
    };
  }
  const unsigned channels;
  std::atomic<std::size_t> produced{0};
  std::atomic<bool> partial_frames{false};
};

struct ErrorCounter {
  ErrorCallback callback() {
    return [this](const std::string& error) {
      last_error = error;
      count.fetch_add(1);
    };
  }
  std::atomic<int> count{0};
  std::string last_error;  // written by the worker before count is raised
};

// Builds a stereo 48 kHz stream on the default device into `stream`; a fatal
// failure (for ASSERT_NO_FATAL_FAILURE) when it cannot be built.
void build_stereo_stream(std::optional<OutputStream>& stream, DataCallback on_data,
                         ErrorCallback on_error) {
  auto built =
      OutputStream::build(default_device(), 2, 48000, std::move(on_data), std::move(on_error));
  ASSERT_TRUE(built.has_value()) << built.error();
  stream.emplace(std::move(*built));
}

std::string sink_name(const ::testing::TestParamInfo<AlsaSinkOptions>& param) {
  return std::to_string(param.param.channels) + "ch_" + std::to_string(param.param.rate) + "Hz";
}

TEST(AlsaHostTest, IdentifiesItselfAsAlsa) { EXPECT_EQ(default_host().id(), "Alsa"); }

class AlsaDefaultConfigTest : public ::testing::TestWithParam<AlsaSinkOptions> {};

TEST_P(AlsaDefaultConfigTest, ReportsTheSinksPinnedChannelsAndRateAsF32) {
  auto alsa = AlsaFixture::with_sink(GetParam());
  const auto device = default_host().default_output_device();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->name(), "default");

  const auto config = device->default_output_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->channels, GetParam().channels);
  EXPECT_EQ(config->sample_rate, GetParam().rate);
  EXPECT_EQ(config->sample_format, SampleFormat::F32);
  EXPECT_EQ(sample_format_name(config->sample_format), "F32");
}

INSTANTIATE_TEST_SUITE_P(PinnedSinks, AlsaDefaultConfigTest,
                         ::testing::Values(AlsaSinkOptions{.channels = 1, .rate = 48000},
                                           AlsaSinkOptions{.channels = 2, .rate = 48000},
                                           AlsaSinkOptions{.channels = 6, .rate = 48000},
                                           AlsaSinkOptions{.channels = 2, .rate = 44100}),
                         sink_name);

TEST(AlsaDeviceTest, NoDeviceMeansNoneAndLeavesNoThread) {
  auto alsa = AlsaFixture::without_device();
  const std::size_t before = output_thread_count();
  EXPECT_FALSE(default_host().default_output_device().has_value());

  auto stream = OutputStream::build(
      Device("default"), 2, 48000, [](std::span<float>) {}, nullptr);
  ASSERT_FALSE(stream.has_value());
  EXPECT_NE(stream.error().find("default"), std::string::npos) << stream.error();
  EXPECT_EQ(output_thread_count(), before);
}

// A device that appears after the first look (a sound server started after
// the program, whose hook changes what "default" is) is found by the next
// Host: each Host reads the configuration as it is now, not as alsa-lib read
// it first.
TEST(AlsaDeviceTest, ADeviceThatAppearsLaterIsFoundByTheNextHost) {
  auto alsa = AlsaFixture::without_device();
  ASSERT_FALSE(default_host().default_output_device().has_value());

  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  {
    std::ofstream rc(std::filesystem::path(home) / ".asoundrc", std::ios::trunc);
    rc << "pcm.!default {\n  type null\n}\n";
    ASSERT_TRUE(rc.good());
  }

  const auto device = default_host().default_output_device();
  ASSERT_TRUE(device.has_value());
  const auto config = device->default_output_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  auto stream = OutputStream::build(
      *device, config->channels, config->sample_rate, [](std::span<float>) {}, nullptr);
  EXPECT_TRUE(stream.has_value()) << stream.error();
}

TEST(AlsaDeviceTest, UnreadableConfigurationGivesADeviceWhoseConfigIsAnError) {
  auto alsa = AlsaFixture::with_broken_config();
  const auto device = default_host().default_output_device();
  ASSERT_TRUE(device.has_value());
  const auto config = device->default_output_config();
  ASSERT_FALSE(config.has_value());
  EXPECT_NE(config.error().find("default"), std::string::npos) << config.error();
}

TEST(AlsaStreamTest, RefusesAChannelCountTheDeviceLacks) {
  auto alsa = AlsaFixture::with_sink({.channels = 2, .rate = 48000});
  const std::size_t before = output_thread_count();
  auto stream = OutputStream::build(
      default_device(), 3, 48000, [](std::span<float>) {}, nullptr);
  ASSERT_FALSE(stream.has_value());
  EXPECT_NE(stream.error().find("3 channels"), std::string::npos) << stream.error();
  EXPECT_EQ(output_thread_count(), before);
}

TEST(AlsaStreamTest, WritesNothingBeforePlay) {
  auto alsa = AlsaFixture::with_sink();
  MarkerSource source(alsa->channels());
  {
    auto stream = OutputStream::build(default_device(), 2, 48000, source.callback(), nullptr);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(source.produced.load(), 0U);
  EXPECT_TRUE(alsa->played_samples().empty());
}

class AlsaPlaybackTest : public ::testing::TestWithParam<AlsaSinkOptions> {};

TEST_P(AlsaPlaybackTest, PlaysAtTheSinksPaceAndRecordsEveryFrameInOrder) {
  const AlsaSinkOptions options = GetParam();
  auto alsa = AlsaFixture::with_sink(options);
  MarkerSource source(options.channels);
  ErrorCounter errors;
  const std::size_t before = output_thread_count();

  auto built = OutputStream::build(default_device(), static_cast<std::uint16_t>(options.channels),
                                   options.rate, source.callback(), errors.callback());
  ASSERT_TRUE(built.has_value()) << built.error();
  // The worker must survive moves of the handle.
  auto moved = std::move(*built);
  std::optional<OutputStream> stream;
  stream.emplace(std::move(moved));
  EXPECT_EQ(output_thread_count(), before + 1);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream->play().has_value());
  std::this_thread::sleep_for(500ms);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto produced = static_cast<double>(source.produced.load());

  // Paced by the sink: about rate x elapsed plus one buffer queued ahead.
  // An unpaced writer would have produced millions of frames by now.
  const double rate = options.rate;
  EXPECT_GT(produced, rate * 0.2);
  EXPECT_LT(produced, rate * (elapsed + 0.3));

  const auto destroy_started = std::chrono::steady_clock::now();
  stream.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroy_started, 1s) << "the worker is not woken";
  EXPECT_EQ(output_thread_count(), before);
  EXPECT_EQ(errors.count.load(), 0) << errors.last_error;
  EXPECT_FALSE(source.partial_frames.load());

  // Everything the sink took (up to the last buffer, which drop discards) is
  // in the file, frame by frame as the callback wrote it.
  const std::vector<float> played = alsa->played_samples();
  const std::size_t frames = played.size() / options.channels;
  ASSERT_EQ(played.size() % options.channels, 0U);
  EXPECT_GT(static_cast<double>(frames), rate * 0.2);
  EXPECT_LE(frames, source.produced.load());
  // Only frames caught between the callback and a refused write may be missing.
  EXPECT_GE(frames + options.rate / 5, source.produced.load());
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < options.channels; ++c) {
      ASSERT_EQ(played[f * options.channels + c], marker(f, c))
          << "frame " << f << " channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, AlsaPlaybackTest,
                         ::testing::Values(AlsaSinkOptions{.channels = 2, .rate = 48000},
                                           AlsaSinkOptions{.channels = 1, .rate = 44100},
                                           AlsaSinkOptions{.channels = 6, .rate = 48000}),
                         sink_name);

TEST(AlsaStreamTest, AnUnpacedDeviceIsHeldToRealTime) {
  // alsa-lib's null PCM behind the file plugin takes any amount at once; the
  // layer must still write at about the stream's rate, not fill the disk.
  auto alsa = AlsaFixture::with_unpaced_device();
  MarkerSource source(2);
  std::optional<OutputStream> stream;
  ASSERT_NO_FATAL_FAILURE(build_stereo_stream(stream, source.callback(), nullptr));
  const double cpu_before = process_cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream->play().has_value());
  std::this_thread::sleep_for(500ms);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto produced = static_cast<double>(source.produced.load());
  EXPECT_GT(produced, 48000 * 0.2);
  EXPECT_LT(produced, 48000 * (elapsed + 0.3));
  EXPECT_LT(process_cpu_seconds() - cpu_before, 0.25);
  stream.reset();
  EXPECT_EQ(alsa->played_samples().size(), source.produced.load() * 2);
}

TEST(AlsaStreamTest, ADescriptorThatStaysReadyWhileTheDeviceIsFullDoesNotWakeTheWorkerEachTime) {
  // lvready's descriptor is always readable, while its demangled events say
  // POLLOUT only once a period (25 ms here) is free. A worker that polls the
  // descriptor again after every "not writable" would ask thousands of times
  // a second; one that waits for the room asks about twice a period.
  auto alsa = AlsaFixture::with_always_ready_descriptor();
  MarkerSource source(alsa->channels());
  ErrorCounter errors;
  std::optional<OutputStream> stream;
  ASSERT_NO_FATAL_FAILURE(build_stereo_stream(stream, source.callback(), errors.callback()));
  const auto configured = alsa->ready_device_stats();
  ASSERT_GE(configured.prepares, 1U);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream->play().has_value());
  constexpr std::uint64_t kSeconds = 3;
  ASSERT_TRUE(
      eventually([&] { return alsa->ready_device_stats().frames >= 48000 * kSeconds; }, 10s))
      << "the device took " << alsa->ready_device_stats().frames << " frames";
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto playing = alsa->ready_device_stats();
  stream.reset();

  const double wakeups_per_second =
      static_cast<double>(playing.wakeups - configured.wakeups) / elapsed;
  RecordProperty("wakeups_per_second", std::to_string(wakeups_per_second));
  EXPECT_LT(wakeups_per_second, 300.0)
      << playing.wakeups - configured.wakeups << " wake-ups in " << elapsed << " s";
  // The samples kept flowing: no underrun was mended and nothing failed.
  EXPECT_EQ(playing.prepares, configured.prepares) << "the device underran";
  EXPECT_EQ(errors.count.load(), 0) << errors.last_error;
}

TEST(AlsaStreamTest, AFailingWriteIsReportedOnceAndTheThreadThenEnds) {
  auto alsa = AlsaFixture::with_unwritable_file();
  MarkerSource source(alsa->channels());
  ErrorCounter errors;
  const std::size_t before = output_thread_count();
  std::optional<OutputStream> stream;
  ASSERT_NO_FATAL_FAILURE(build_stereo_stream(stream, source.callback(), errors.callback()));
  ASSERT_TRUE(stream->play().has_value());
  ASSERT_TRUE(eventually([&] { return errors.count.load() > 0; })) << "no write error reported";
  EXPECT_FALSE(errors.last_error.empty());

  const double cpu_before = process_cpu_seconds();
  const std::size_t produced_before = source.produced.load();
  std::this_thread::sleep_for(500ms);
  // The main thread sleeps, so this is the worker's share: near zero unless
  // it spins on a device that stays ready.
  EXPECT_LT(process_cpu_seconds() - cpu_before, 0.1);
  EXPECT_EQ(source.produced.load(), produced_before);
  EXPECT_EQ(errors.count.load(), 1);
  // Nothing is left for the worker to do; it ends while the handle lives.
  EXPECT_EQ(output_thread_count(), before);

  stream.reset();
  EXPECT_EQ(output_thread_count(), before);
  EXPECT_EQ(errors.count.load(), 1);
}

TEST(AlsaStreamTest, UnderrunsOnAHealthyDeviceAreMendedHoweverOftenTheyCome) {
  // The data callback stalls longer than the sink's buffer every quarter of a
  // second, so the sink underruns again and again, more often in all than
  // the layer would try to mend a device that makes no progress. Between
  // the stalls the device plays on, so every underrun is mended and none is
  // reported.
  auto alsa = AlsaFixture::with_sink();
  constexpr std::size_t kStalls = 10;
  constexpr std::size_t kFramesBetweenStalls = 12'000;
  MarkerSource markers(2);
  std::atomic<std::size_t> stalls{0};
  DataCallback stalling = [&, inner = markers.callback()](std::span<float> out) {
    const std::size_t before = markers.produced.load();
    inner(out);
    const std::size_t after = markers.produced.load();
    if (stalls.load() < kStalls && before / kFramesBetweenStalls != after / kFramesBetweenStalls) {
      std::this_thread::sleep_for(150ms);
      stalls.fetch_add(1);
    }
  };
  ErrorCounter errors;
  std::optional<OutputStream> stream;
  ASSERT_NO_FATAL_FAILURE(build_stereo_stream(stream, stalling, errors.callback()));
  ASSERT_TRUE(stream->play().has_value());
  ASSERT_TRUE(eventually([&] { return stalls.load() == kStalls || errors.count.load() > 0; }, 20s))
      << "stalled " << stalls.load() << " times";
  ASSERT_EQ(errors.count.load(), 0)
      << "after " << stalls.load() << " stalls: " << errors.last_error;
  const std::size_t after_stalls = markers.produced.load();
  // Still playing after the last stall.
  EXPECT_TRUE(eventually([&] { return markers.produced.load() > after_stalls + 9'600; }))
      << "the stream stopped after " << after_stalls << " frames";
  EXPECT_EQ(errors.count.load(), 0) << errors.last_error;
}

TEST(AlsaStreamTest, ADeviceThatFailsEveryPositionReadIsGivenUpOnceRecoveryIsSpent) {
  // lvfault prepares without complaint and fails every position read, while
  // its descriptor stays ready: each recovery "succeeds" and the next read
  // fails at once. The layer must stop trying after a bounded number of
  // recoveries spread out in time, report the failure once and end its thread.
  auto alsa = AlsaFixture::with_failing_position();
  MarkerSource source(alsa->channels());
  ErrorCounter errors;
  const std::size_t before = output_thread_count();
  std::optional<OutputStream> stream;
  ASSERT_NO_FATAL_FAILURE(build_stereo_stream(stream, source.callback(), errors.callback()));
  ASSERT_EQ(output_thread_count(), before + 1);
  // Configuring the stream prepared the device once; every later prepare is
  // a recovery.
  const std::size_t configured = alsa->fault_prepare_times_ns().size();
  ASSERT_GE(configured, 1U);

  ASSERT_TRUE(stream->play().has_value());
  ASSERT_TRUE(eventually([&] { return errors.count.load() > 0; }, 10s))
      << "never gave up; recoveries so far: " << alsa->fault_prepare_times_ns().size() - configured;
  EXPECT_NE(errors.last_error.find("PCM default"), std::string::npos) << errors.last_error;
  EXPECT_NE(errors.last_error.find("recoveries"), std::string::npos) << errors.last_error;
  // The worker leaves once it has reported: nothing is left to spin.
  EXPECT_TRUE(eventually([&] { return output_thread_count() == before; })) << "the worker lives on";

  // Nothing is ever written, so the stream never makes progress: it gets
  // every recovery the layer allows in a row, and not one more.
  const std::vector<std::int64_t> prepares = alsa->fault_prepare_times_ns();
  const std::size_t recoveries = prepares.size() - configured;
  ASSERT_EQ(recoveries, static_cast<std::size_t>(RecoveryBackoff::kMaxRecoveries));
  // The pauses grow: the last one is longer than the first, and the tries
  // are spread over a noticeable time rather than fired back to back.
  const auto gap = [&](std::size_t i) { return prepares[i + 1] - prepares[i]; };
  const std::size_t first = configured;  // first recovery
  const std::size_t last = prepares.size() - 2;
  EXPECT_GT(gap(last), gap(first));
  EXPECT_GE(prepares.back() - prepares[first], 500'000'000) << "recoveries are not spaced out";
  // Nothing reached the device: no position was ever known.
  EXPECT_EQ(source.produced.load(), 0U);

  // Still exactly one report, however long the handle lives on.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(errors.count.load(), 1);
  EXPECT_EQ(alsa->fault_prepare_times_ns().size(), prepares.size());
  stream.reset();
  EXPECT_EQ(errors.count.load(), 1);
  EXPECT_EQ(output_thread_count(), before);
}

}  // namespace
}  // namespace lumivane::audio::alsa
