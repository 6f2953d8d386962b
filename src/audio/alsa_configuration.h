#pragma once
// Private to the output layer: one reading of ALSA's configuration, and the
// one-time silencing of alsa-lib's own console messages.

#include <alsa/asoundlib.h>

#include <expected>
#include <memory>

#include "audio/alsa_output.h"

namespace lumivane::audio::alsa {

// alsa-lib prints to stderr on its own for every failed open or config hook
// (a machine without a card produces a screenful per probe). Errors reach the
// caller as values, so that console output is only noise. Safe to call
// again; the handler is installed once.
void silence_alsa_lib();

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
  static std::shared_ptr<const Configuration> read();

  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;
  ~Configuration();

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

// The reading a device opens with: its Host's, or a fresh one for a device
// named by hand.
std::shared_ptr<const Configuration> reading_for(const Device& device);

}  // namespace lumivane::audio::alsa
