#include "audio/alsa_output.h"

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/write_pacer.h"
#include "support/c_deleter.h"
#include "support/unique_fd.h"

namespace lumivane::audio::alsa {
namespace {

// The layer's defaults for a stream whose buffer size the caller leaves open.
constexpr unsigned kPeriodTimeUs = 25'000;
constexpr unsigned kBufferTimeUs = 100'000;
// What the default configuration aims for on devices that accept a range.
constexpr unsigned kPreferredRate = 48'000;
constexpr unsigned kPreferredChannels = 2;
constexpr const char* kWorkerName = "lumivane-alsa";

// How long the worker goes on mending a stream that makes no progress. A
// device can accept every recovery (snd_pcm_prepare succeeds) and fail the
// next position read at once, with its descriptor always ready: mended
// without limit, that is a busy loop for as long as the stream lives.
constexpr int kMaxRecoveries = 8;
// The first recovery is used at once, so a lone underrun costs no extra gap;
// the device is then left alone for 10 ms after the second, and twice as long
// after each further one (10, 20, ... 640 ms: about 1.3 s in all).
constexpr std::chrono::milliseconds kFirstRecoveryPause{10};

// Counts the recoveries since the stream last made progress and spaces them
// out. Progress is more than one buffer written since the last recovery: more
// than the freshly prepared device can hold, so its position has moved on.
class RecoveryBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RecoveryBackoff(snd_pcm_uframes_t buffer_frames) : buffer_frames_(buffer_frames) {}

  [[nodiscard]] bool spent() const { return recoveries_ >= kMaxRecoveries; }

  // A recovery succeeded at `now`; the device is left alone for the pause.
  // Returns when the pause ends.
  Clock::time_point recovered(Clock::time_point now) {
    ++recoveries_;
    frames_since_ = 0;
    resume_at_ = now + pause_after(recoveries_);
    return resume_at_;
  }

  void wrote(snd_pcm_uframes_t frames) {
    frames_since_ += frames;
    if (frames_since_ > buffer_frames_) recoveries_ = 0;
  }

  // Milliseconds until the device may be touched again; 0 once it may.
  [[nodiscard]] int wait_ms(Clock::time_point now) const {
    if (now >= resume_at_) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(resume_at_ - now);
    return std::max(1, static_cast<int>(left.count()));
  }

 private:
  static Clock::duration pause_after(int recoveries) {
    if (recoveries <= 1) return Clock::duration::zero();
    return kFirstRecoveryPause * (1 << (recoveries - 2));
  }

  std::uint64_t buffer_frames_;
  int recoveries_ = 0;
  std::uint64_t frames_since_ = 0;
  Clock::time_point resume_at_{};
};

// alsa-lib prints to stderr on its own for every failed open or config hook
// (a machine without a card produces a screenful per probe). Errors reach the
// caller as values, so that console output is only noise.
void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_lib() {
  [[maybe_unused]] static const bool installed = [] {
    snd_lib_error_set_handler(&drop_alsa_message);
    return true;
  }();
}

using PcmHandle = CPtr<snd_pcm_t, snd_pcm_close>;
using HwParams = CPtr<snd_pcm_hw_params_t, snd_pcm_hw_params_free>;
using SwParams = CPtr<snd_pcm_sw_params_t, snd_pcm_sw_params_free>;

std::string alsa_failure(std::string_view what, int err) {
  return fmt::format("{}: {}", what, snd_strerror(err));
}

}  // namespace

// One reading of ALSA's configuration: alsa.conf (or ALSA_CONFIG_PATH), the
// files its hooks add (~/.asoundrc, the distribution's conf.d), as they are
// at the moment of reading.
//
// alsa-lib keeps one global tree per process and reads it again only when one
// of its files changes. Hooks that decide at reading time what "default" is
// (Debian's pulse hook loads the pulse plugin only while a server runs) are
// then never asked again: a program started before its sound server would
// answer "no device" for as long as it runs. Each reading here is a tree of
// its own (snd_config_update_r), and opens go through it
// (snd_pcm_open_lconf).
//
// Dropping the global tree instead (snd_config_update_free_global) is
// process-wide: it frees the tree another ALSA user in the process (the
// toolkit's event sounds, the web view's media) may be reading, and unloads
// every plugin library not in use at that moment. A private tree touches
// nothing but itself, whatever an earlier engine's stream is doing, and each
// stream holds the reading it was opened with until its device is closed.
class Configuration {
 public:
  static std::shared_ptr<const Configuration> read() {
    silence_alsa_lib();
    std::shared_ptr<Configuration> reading(new Configuration());
    const int err = snd_config_update_r(&reading->tree_, &reading->update_, nullptr);
    // On failure alsa-lib has freed what it read and left both pointers empty.
    if (err < 0)
      reading->error_ = err;
    else if (reading->tree_ == nullptr)
      reading->error_ = -ENODEV;
    return reading;
  }

  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;
  ~Configuration() {
    if (tree_ != nullptr) snd_config_delete(tree_);
    if (update_ != nullptr) snd_config_update_free(update_);
  }

  // The tree, or the error that reading it gave (what snd_pcm_open would
  // have answered).
  [[nodiscard]] std::expected<snd_config_t*, int> tree() const {
    if (tree_ == nullptr) return std::unexpected(error_);
    return tree_;
  }

 private:
  Configuration() = default;

  snd_config_t* tree_ = nullptr;
  snd_config_update_t* update_ = nullptr;
  int error_ = 0;
};

namespace {

// The reading a device opens with: its Host's, or a fresh one for a device
// named by hand.
std::shared_ptr<const Configuration> reading_for(const Device& device) {
  return device.configuration() ? device.configuration() : Configuration::read();
}

std::expected<PcmHandle, int> open_playback(const std::string& pcm_name,
                                            const Configuration& configuration) {
  const auto tree = configuration.tree();
  if (!tree) return std::unexpected(tree.error());
  snd_pcm_t* raw = nullptr;
  const int err =
      snd_pcm_open_lconf(&raw, pcm_name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, *tree);
  if (err < 0) return std::unexpected(err);
  return PcmHandle(raw);
}

std::expected<PcmHandle, std::string> open_or_describe(const std::string& pcm_name,
                                                       const Configuration& configuration) {
  auto pcm = open_playback(pcm_name, configuration);
  if (!pcm)
    return std::unexpected(alsa_failure(fmt::format("cannot open PCM {}", pcm_name), pcm.error()));
  return std::move(*pcm);
}

std::expected<HwParams, std::string> allocate_hw_params() {
  snd_pcm_hw_params_t* raw = nullptr;
  const int err = snd_pcm_hw_params_malloc(&raw);
  if (err < 0) return std::unexpected(alsa_failure("cannot allocate hardware parameters", err));
  return HwParams(raw);
}

struct FormatCandidate {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};

// Order of preference for the reported sample format: 32-bit float first (the
// format our streams carry), then signed integers from wide to narrow, then
// the unsigned and 64-bit float formats only odd hardware offers alone. ALSA
// has no 64-bit integer formats, so I64 and U64 are never reported.
constexpr FormatCandidate kFormatPreference[] = {
    {SND_PCM_FORMAT_FLOAT, SampleFormat::F32}, {SND_PCM_FORMAT_S32, SampleFormat::I32},
    {SND_PCM_FORMAT_S16, SampleFormat::I16},   {SND_PCM_FORMAT_U16, SampleFormat::U16},
    {SND_PCM_FORMAT_U8, SampleFormat::U8},     {SND_PCM_FORMAT_S8, SampleFormat::I8},
    {SND_PCM_FORMAT_U32, SampleFormat::U32},   {SND_PCM_FORMAT_FLOAT64, SampleFormat::F64},
};

struct Geometry {
  unsigned rate = 0;  // as the device set it, which may differ from the request
  snd_pcm_uframes_t period_frames = 0;
  snd_pcm_uframes_t buffer_frames = 0;
};

std::expected<Geometry, std::string> configure_hardware(snd_pcm_t* pcm, const std::string& pcm_name,
                                                        unsigned channels, unsigned rate) {
  auto params = allocate_hw_params();
  if (!params) return std::unexpected(params.error());
  snd_pcm_hw_params_t* hw = params->get();
  const auto fail = [&](std::string_view what, int err) {
    return std::unexpected(alsa_failure(fmt::format("PCM {}: {}", pcm_name, what), err));
  };

  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err < 0) return fail("no hardware configuration", err);
  err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) return fail("interleaved access refused", err);
  err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  if (err < 0) return fail("32-bit float samples refused", err);
  err = snd_pcm_hw_params_set_channels(pcm, hw, channels);
  if (err < 0) return fail(fmt::format("{} channels refused", channels), err);
  unsigned actual_rate = rate;
  err = snd_pcm_hw_params_set_rate_near(pcm, hw, &actual_rate, nullptr);
  if (err < 0) return fail(fmt::format("no rate near {} Hz", rate), err);
  unsigned period_time = kPeriodTimeUs;
  err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr);
  if (err < 0) return fail("no period time near 25 ms", err);
  unsigned buffer_time = kBufferTimeUs;
  err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr);
  if (err < 0) return fail("no buffer time near 100 ms", err);
  err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) return fail("hardware parameters refused", err);

  Geometry geometry{.rate = actual_rate};
  err = snd_pcm_hw_params_get_period_size(hw, &geometry.period_frames, nullptr);
  if (err < 0) return fail("period size unknown", err);
  err = snd_pcm_hw_params_get_buffer_size(hw, &geometry.buffer_frames);
  if (err < 0) return fail("buffer size unknown", err);
  if (geometry.period_frames == 0 || geometry.buffer_frames < geometry.period_frames)
    return std::unexpected(fmt::format("PCM {}: unusable buffer of {} frames with periods of {}",
                                       pcm_name, geometry.buffer_frames, geometry.period_frames));
  return geometry;
}

std::expected<void, std::string> configure_software(snd_pcm_t* pcm, const std::string& pcm_name,
                                                    const Geometry& geometry) {
  snd_pcm_sw_params_t* raw = nullptr;
  int err = snd_pcm_sw_params_malloc(&raw);
  if (err < 0) return std::unexpected(alsa_failure("cannot allocate software parameters", err));
  SwParams params(raw);
  const auto fail = [&](std::string_view what, int code) {
    return std::unexpected(alsa_failure(fmt::format("PCM {}: {}", pcm_name, what), code));
  };

  err = snd_pcm_sw_params_current(pcm, raw);
  if (err < 0) return fail("no software configuration", err);
  err = snd_pcm_sw_params_set_avail_min(pcm, raw, geometry.period_frames);
  if (err < 0) return fail("minimum available frames refused", err);
  // Start once all but one period is queued, so playback never begins on an
  // almost empty buffer.
  const snd_pcm_uframes_t threshold =
      std::max<snd_pcm_uframes_t>(1, geometry.buffer_frames - geometry.period_frames);
  err = snd_pcm_sw_params_set_start_threshold(pcm, raw, threshold);
  if (err < 0) return fail("start threshold refused", err);
  err = snd_pcm_sw_params_set_tstamp_mode(pcm, raw, SND_PCM_TSTAMP_ENABLE);
  if (err < 0) return fail("time stamps refused", err);
  err = snd_pcm_sw_params(pcm, raw);
  if (err < 0) return fail("software parameters refused", err);
  return {};
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "?";
}

Host default_host() { return Host(Configuration::read()); }

std::optional<Device> Host::default_output_device() const {
  silence_alsa_lib();
  const std::string name = "default";
  const auto reading = configuration_ ? configuration_ : Configuration::read();
  auto pcm = open_playback(name, *reading);
  // alsa-lib answers "nothing there" with one of three codes: ENOENT (no such
  // card or PCM definition), ENODEV (the card went away) and ENXIO (no such
  // subdevice, or a plugin library that cannot be loaded). Every other outcome,
  // busy or a broken configuration included, means a device exists and the
  // caller learns the details from the next step. An opened handle is closed at
  // once: an exclusive hardware device must be free for the stream.
  if (!pcm) {
    const int err = pcm.error();
    if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return std::nullopt;
  }
  return Device(name, reading);
}

std::expected<StreamConfig, std::string> Device::default_output_config() const {
  const auto reading = reading_for(*this);
  auto pcm = open_or_describe(pcm_name_, *reading);
  if (!pcm) return std::unexpected(pcm.error());
  auto params = allocate_hw_params();
  if (!params) return std::unexpected(params.error());
  snd_pcm_hw_params_t* hw = params->get();
  const auto fail = [&](std::string_view what, int err) {
    return std::unexpected(alsa_failure(fmt::format("PCM {}: {}", pcm_name_, what), err));
  };

  int err = snd_pcm_hw_params_any(pcm->get(), hw);
  if (err < 0) return fail("no hardware configuration", err);
  // The configuration space of a plugin is rarely a single point, so exact
  // getters fail; narrow it to the values nearest our preferences instead.
  // snd_pcm_hw_params() would pick the minimums (1 Hz, one channel).
  unsigned rate = kPreferredRate;
  err = snd_pcm_hw_params_set_rate_near(pcm->get(), hw, &rate, nullptr);
  if (err < 0) return fail("no usable sample rate", err);
  unsigned channels = kPreferredChannels;
  err = snd_pcm_hw_params_set_channels_near(pcm->get(), hw, &channels);
  if (err < 0) return fail("no usable channel count", err);
  if (channels > UINT16_MAX)
    return std::unexpected(fmt::format("PCM {}: {} channels is beyond reach", pcm_name_, channels));

  const auto* found =
      std::find_if(std::begin(kFormatPreference), std::end(kFormatPreference),
                   [&](const FormatCandidate& candidate) {
                     return snd_pcm_hw_params_test_format(pcm->get(), hw, candidate.alsa) == 0;
                   });
  if (found == std::end(kFormatPreference))
    return std::unexpected(fmt::format("PCM {}: no supported sample format", pcm_name_));

  return StreamConfig{.sample_rate = rate,
                      .channels = static_cast<std::uint16_t>(channels),
                      .sample_format = found->ours};
}

// ---------------------------------------------------------------------------
// The stream and its worker thread.

struct OutputStream::Impl {
  Impl(std::string name, std::shared_ptr<const Configuration> opened_with, PcmHandle handle,
       UniqueFd wake_fd, Geometry shape, unsigned channel_count, std::vector<pollfd> device_fds,
       DataCallback data, ErrorCallback error)
      : pcm_name(std::move(name)),
        configuration(std::move(opened_with)),
        pcm(std::move(handle)),
        wake(std::move(wake_fd)),
        geometry(shape),
        channels(channel_count),
        pcm_fds(std::move(device_fds)),
        on_data(std::move(data)),
        on_error(std::move(error)),
        samples(geometry.buffer_frames * channels),
        pacer(geometry.rate, geometry.buffer_frames),
        backoff(geometry.buffer_frames) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    if (worker.joinable()) {
      quit.store(true);
      signal();
      worker.join();
    }
    snd_pcm_drop(pcm.get());
  }

  bool signal() const {
    const std::uint64_t one = 1;
    return ::write(wake.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
  }

  void run();

  enum class Mode { Waiting, Playing };
  // One wake-up of the device: write what it has room for, once.
  [[nodiscard]] std::expected<void, std::string> service_device();
  // Writes queued frames; false when the device took less than offered.
  [[nodiscard]] std::expected<bool, std::string> write_pending(snd_pcm_uframes_t& budget);
  // Mends underruns and suspends, as long as the backoff allows; anything
  // else is final.
  [[nodiscard]] std::expected<void, std::string> recover(int err, std::string_view during);

  const std::string pcm_name;
  // Declared before the device, so it goes after the device is closed.
  const std::shared_ptr<const Configuration> configuration;
  const PcmHandle pcm;
  const UniqueFd wake;  // eventfd: play() and the destructor
  const Geometry geometry;
  const unsigned channels;
  const std::vector<pollfd> pcm_fds;
  const DataCallback on_data;
  const ErrorCallback on_error;
  std::atomic<bool> play_requested{false};
  std::atomic<bool> quit{false};

  // Worker-only state: one ALSA buffer of interleaved samples, allocated up
  // front so the loop never allocates, and the frames of it the device has not
  // taken yet.
  std::vector<float> samples;
  snd_pcm_uframes_t pending_offset = 0;
  snd_pcm_uframes_t pending_frames = 0;
  WritePacer pacer;
  RecoveryBackoff backoff;

  std::thread worker;
};

void OutputStream::Impl::run() {
  pthread_setname_np(pthread_self(), kWorkerName);
  std::vector<pollfd> fds;
  fds.reserve(1 + pcm_fds.size());
  fds.push_back(pollfd{.fd = wake.get(), .events = POLLIN, .revents = 0});
  fds.insert(fds.end(), pcm_fds.begin(), pcm_fds.end());

  Mode mode = Mode::Waiting;
  // A final failure is reported once and ends the thread: nothing is left to
  // do for the stream, and a device that stays ready (or broken) cannot make
  // it spin. The destructor still joins it and closes the device.
  const auto report = [&](const std::string& error) {
    if (on_error) on_error(error);
  };

  for (;;) {
    // While playing, the device is watched unless a recovery pause runs or
    // the pacer has no room for a period; then only the wake-up descriptor,
    // with a time-out for the end of the pause or the room.
    nfds_t watched = 1;
    int timeout_ms = -1;
    if (mode == Mode::Playing) {
      const auto now = WritePacer::Clock::now();
      if (const int pause_ms = backoff.wait_ms(now); pause_ms > 0)
        timeout_ms = pause_ms;
      else if (pacer.allowance(now) >= geometry.period_frames)
        watched = fds.size();
      else
        timeout_ms = pacer.wait_ms(geometry.period_frames, now);
    }
    for (auto& fd : fds) fd.revents = 0;
    if (::poll(fds.data(), watched, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      report(fmt::format("waiting for PCM {} failed: {}", pcm_name, std::strerror(errno)));
      return;
    }

    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake.get(), &count, sizeof count);
      if (quit.load()) return;
      if (mode == Mode::Waiting && play_requested.load()) {
        mode = Mode::Playing;
        pacer.restart(WritePacer::Clock::now());
      }
    }
    if (mode != Mode::Playing || watched == 1) continue;
    const bool device_woke =
        std::any_of(fds.begin() + 1, fds.begin() + static_cast<std::ptrdiff_t>(watched),
                    [](const pollfd& fd) { return fd.revents != 0; });
    if (!device_woke) continue;

    unsigned short revents = 0;
    const int err = snd_pcm_poll_descriptors_revents(pcm.get(), fds.data() + 1,
                                                     static_cast<unsigned>(watched - 1), &revents);
    if (err < 0) {
      report(alsa_failure(fmt::format("polling PCM {} failed", pcm_name), err));
      return;
    }
    if ((revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
    if (auto serviced = service_device(); !serviced) {
      report(serviced.error());
      return;
    }
    // A descriptor that hangs up without the PCM reporting an error would keep
    // poll returning at once; treat it as the end of the device.
    if (revents & (POLLHUP | POLLNVAL)) {
      report(fmt::format("PCM {} hung up", pcm_name));
      return;
    }
  }
}

std::expected<void, std::string> OutputStream::Impl::service_device() {
  // One reading of the free space per wake-up, and at most that much written,
  // then back to poll. Never loop until the device is full: the null PCM (and
  // the file plugin in front of it) always reports room, so such a loop would
  // never return; the pacer's allowance bounds what such a device gets.
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm.get());
  if (avail < 0) return recover(static_cast<int>(avail), "querying");
  snd_pcm_uframes_t budget =
      std::min({static_cast<snd_pcm_uframes_t>(avail), geometry.buffer_frames,
                pacer.allowance(WritePacer::Clock::now())});

  if (pending_frames > 0) {
    auto all_taken = write_pending(budget);
    if (!all_taken) return std::unexpected(all_taken.error());
    if (!*all_taken) return {};
  }
  if (budget == 0) return {};
  on_data(std::span<float>(samples.data(), budget * channels));
  pending_offset = 0;
  pending_frames = budget;
  auto all_taken = write_pending(budget);
  if (!all_taken) return std::unexpected(all_taken.error());
  return {};
}

std::expected<bool, std::string> OutputStream::Impl::write_pending(snd_pcm_uframes_t& budget) {
  const snd_pcm_uframes_t offered = std::min(pending_frames, budget);
  const snd_pcm_sframes_t written =
      snd_pcm_writei(pcm.get(), samples.data() + pending_offset * channels, offered);
  if (written == -EAGAIN) return false;
  if (written < 0) {
    // The frames stay queued: after an underrun they are still the next ones
    // the listener should hear.
    auto recovered = recover(static_cast<int>(written), "writing to");
    if (!recovered) return std::unexpected(recovered.error());
    return false;
  }
  const auto taken = static_cast<snd_pcm_uframes_t>(written);
  pacer.wrote(taken);
  backoff.wrote(taken);
  pending_offset += taken;
  pending_frames -= taken;
  budget -= taken;
  return taken == offered && pending_frames == 0;
}

std::expected<void, std::string> OutputStream::Impl::recover(int err, std::string_view during) {
  // A stream that failed again after every allowed recovery without making
  // progress is not coming back.
  if (backoff.spent())
    return std::unexpected(fmt::format("{} PCM {} failed: {} (still failing after {} recoveries)",
                                       during, pcm_name, snd_strerror(err), kMaxRecoveries));
  // snd_pcm_recover mends -EPIPE (underrun), -ESTRPIPE (suspend) and -EINTR,
  // silently; for any other code it hands the error back.
  if (snd_pcm_recover(pcm.get(), err, 1) >= 0) {
    // The prepared device holds nothing of ours from the end of the pause.
    pacer.restart(backoff.recovered(WritePacer::Clock::now()));
    return {};
  }
  return std::unexpected(alsa_failure(fmt::format("{} PCM {} failed", during, pcm_name), err));
}

std::expected<OutputStream, std::string> OutputStream::build(const Device& device,
                                                             std::uint16_t channels,
                                                             std::uint32_t sample_rate,
                                                             DataCallback on_data,
                                                             ErrorCallback on_error) {
  silence_alsa_lib();
  if (channels == 0) return std::unexpected(std::string("a stream needs at least one channel"));
  if (!on_data) return std::unexpected(std::string("a stream needs a data callback"));

  auto reading = reading_for(device);
  auto pcm = open_or_describe(device.name(), *reading);
  if (!pcm) return std::unexpected(pcm.error());
  auto geometry = configure_hardware(pcm->get(), device.name(), channels, sample_rate);
  if (!geometry) return std::unexpected(geometry.error());
  if (auto software = configure_software(pcm->get(), device.name(), *geometry); !software)
    return std::unexpected(software.error());

  const int count = snd_pcm_poll_descriptors_count(pcm->get());
  if (count <= 0)
    return std::unexpected(fmt::format("PCM {}: no descriptors to wait on", device.name()));
  std::vector<pollfd> pcm_fds(static_cast<std::size_t>(count));
  const int filled =
      snd_pcm_poll_descriptors(pcm->get(), pcm_fds.data(), static_cast<unsigned>(count));
  if (filled < 0)
    return std::unexpected(
        alsa_failure(fmt::format("PCM {}: no descriptors to wait on", device.name()), filled));
  pcm_fds.resize(static_cast<std::size_t>(filled));

  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0)
    return std::unexpected(
        fmt::format("cannot create the wake-up descriptor: {}", std::strerror(errno)));

  auto impl = std::make_unique<Impl>(device.name(), std::move(reading), std::move(*pcm),
                                     std::move(wake), *geometry, channels, std::move(pcm_fds),
                                     std::move(on_data), std::move(on_error));
  try {
    // The thread keeps a pointer to the Impl, which stays where it is however
    // often the OutputStream itself is moved.
    impl->worker = std::thread([state = impl.get()] { state->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("cannot start the audio thread: {}", error.what()));
  }
  return OutputStream(std::move(impl));
}

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&&) noexcept = default;
OutputStream::~OutputStream() = default;

std::expected<void, std::string> OutputStream::play() {
  if (!impl_) return std::unexpected(std::string("the stream was moved away"));
  impl_->play_requested.store(true);
  if (!impl_->signal())
    return std::unexpected(fmt::format("cannot wake the audio thread: {}", std::strerror(errno)));
  return {};
}

}  // namespace lumivane::audio::alsa
