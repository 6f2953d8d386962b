#pragma once
// The audio output layer: the default ALSA playback device, its default
// configuration, and an output stream that pulls interleaved 32-bit float
// samples from a callback.
//
// Threading: Host, Device and OutputStream are used from one thread (the main
// thread). Each OutputStream owns one worker thread, which runs the data
// callback once per buffer. That thread sleeps until the device has room, as
// its poll descriptors and their demangled events together say: a descriptor
// that stays ready while the device is not writable does not keep it awake.
// Underruns and suspends are mended on that thread without a report, a
// bounded number of times in a row with a growing pause between tries; a
// failure it cannot mend (or one that outlasts those tries) reaches the error
// callback once, and the thread then ends. Destroying the stream wakes that
// thread (if it still runs) and joins it before returning.
//
// Configuration: default_host() reads ALSA's configuration afresh (alsa.conf,
// its hooks, ~/.asoundrc) each time it is called, and every device the Host
// hands out opens with that reading. A sound server that starts after the
// program is therefore found by the next Host. The reading is shared by the
// Host, its Devices and the streams built on them, all on the main thread; a
// stream lets go of it when its device is closed, and the worker thread never
// touches it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::audio::alsa {

// One reading of ALSA's configuration (defined in the implementation).
class Configuration;

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// Fills the whole buffer: interleaved frames, always a whole number of them.
using DataCallback = std::function<void(std::span<float> interleaved)>;
using ErrorCallback = std::function<void(const std::string& error)>;

class Device {
 public:
  // A device named by hand reads ALSA's configuration afresh at each open.
  explicit Device(std::string pcm_name) : pcm_name_(std::move(pcm_name)) {}
  // A device that opens with the given reading (the Host's).
  Device(std::string pcm_name, std::shared_ptr<const Configuration> configuration)
      : pcm_name_(std::move(pcm_name)), configuration_(std::move(configuration)) {}
  // The name the layer reports: the PCM name, "default".
  [[nodiscard]] const std::string& name() const { return pcm_name_; }
  [[nodiscard]] std::expected<StreamConfig, std::string> default_output_config() const;
  // The reading this device opens with; none for a device named by hand.
  [[nodiscard]] const std::shared_ptr<const Configuration>& configuration() const {
    return configuration_;
  }

 private:
  std::string pcm_name_;
  std::shared_ptr<const Configuration> configuration_;
};

class Host {
 public:
  explicit Host(std::shared_ptr<const Configuration> configuration)
      : configuration_(std::move(configuration)) {}
  // Identifier for diagnostics.
  [[nodiscard]] std::string_view id() const { return "Alsa"; }
  // The PCM "default", or none when alsa-lib has no device behind it.
  [[nodiscard]] std::optional<Device> default_output_device() const;

 private:
  std::shared_ptr<const Configuration> configuration_;
};

// A Host on a fresh reading of ALSA's configuration.
Host default_host();

// The name of every stream's worker thread (its /proc comm), in place by the
// time build() returns.
inline constexpr char kWorkerThreadName[] = "lumivane-alsa";

class OutputStream {
 public:
  // Opens the device and starts the worker thread; no sound is written
  // before play().
  static std::expected<OutputStream, std::string> build(const Device& device,
                                                        std::uint16_t channels,
                                                        std::uint32_t sample_rate,
                                                        DataCallback on_data,
                                                        ErrorCallback on_error);
  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;
  ~OutputStream();

  std::expected<void, std::string> play();

  struct Impl;

 private:
  explicit OutputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::audio::alsa
