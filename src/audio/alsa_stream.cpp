// The output stream: its worker thread, which writes what the data callback
// fills into the device, paced and mending underruns and suspends.
//
// The worker sleeps in poll on its wake-up descriptor and, while playing, on
// the device's descriptors. The device is only written once its demangled
// events (snd_pcm_poll_descriptors_revents) say it is writable. A device that
// woke the worker without being writable, and whose descriptors are still
// ready, is left out of the next polls until about when a period will be free:
// polled again at once, it would wake the worker for nothing until then.

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/alsa_configuration.h"
#include "audio/alsa_output.h"
#include "audio/alsa_pcm.h"
#include "audio/recovery_backoff.h"
#include "audio/room_wait.h"
#include "audio/write_pacer.h"
#include "support/unique_fd.h"

namespace lumivane::audio::alsa {
namespace {

// Whether any of the `count` descriptors at `fds` is ready now, without
// waiting. A failed poll says no: the worker's next poll reports it.
bool ready_now(pollfd* fds, nfds_t count) {
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
  return ::poll(fds, count, 0) > 0;
}

}  // namespace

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
        backoff(geometry.buffer_frames),
        room_wait(geometry.rate, geometry.period_frames) {}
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
  // The device woke the worker, is not writable, and its descriptors stay
  // ready: leave it alone until about when it has room.
  [[nodiscard]] std::expected<void, std::string> wait_for_room();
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
  RoomWait room_wait;

  std::thread worker;
};

void OutputStream::Impl::run() {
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
    // While playing, the device is watched unless a recovery pause runs, the
    // device has just said it has no room, or the pacer has no room for a
    // period; then only the wake-up descriptor, with a time-out for the end of
    // the pause or the room.
    nfds_t watched = 1;
    int timeout_ms = -1;
    if (mode == Mode::Playing) {
      const auto now = WritePacer::Clock::now();
      if (const int pause_ms = backoff.wait_ms(now); pause_ms > 0)
        timeout_ms = pause_ms;
      else if (const int room_ms = room_wait.wait_ms(now); room_ms > 0)
        timeout_ms = room_ms;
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
    if ((revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) {
      // Not writable yet. A descriptor that the plugin cleared (a card's, a
      // timer's) makes the next poll sleep until the device has room; one that
      // stays ready (PipeWire's plugin keeps its eventfd readable until a
      // period is free) would wake the worker again at once.
      if (!ready_now(fds.data() + 1, watched - 1)) continue;
      if (auto waiting = wait_for_room(); !waiting) {
        report(waiting.error());
        return;
      }
      continue;
    }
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

std::expected<void, std::string> OutputStream::Impl::wait_for_room() {
  // How far the device is from a free period says how long to leave it alone.
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm.get());
  if (avail < 0) return recover(static_cast<int>(avail), "querying");
  room_wait.not_writable(static_cast<snd_pcm_uframes_t>(avail), RoomWait::Clock::now());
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
                                       during, pcm_name, snd_strerror(err),
                                       RecoveryBackoff::kMaxRecoveries));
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
    // Named from here rather than by the thread itself, so the name is there
    // as soon as the stream is.
    pthread_setname_np(impl->worker.native_handle(), kWorkerThreadName);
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
