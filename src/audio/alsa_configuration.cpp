/*
 * Reads ALSA's configuration into a private tree: read() silences alsa-lib, fills a fresh tree and
 * update record with snd_config_update_r, and otherwise keeps the error (-ENODEV for an empty
 * tree). The destructor frees whatever was filled. default_host wraps a new reading in a Host.
 */
#include "audio/alsa_configuration.h"

#include <cerrno>

namespace lumivane::audio::alsa {
namespace {

void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silence_alsa_lib() {
  // A function-local static is initialised once, even across threads, so the handler is set on the
  // first call only.
  [[maybe_unused]] static const bool installed = [] {
    snd_lib_error_set_handler(&drop_alsa_message);
    return true;
  }();
}

std::shared_ptr<const Configuration> Configuration::read() {
  silence_alsa_lib();
  // std::make_shared cannot reach the private constructor, hence the plain new.
  std::shared_ptr<Configuration> reading(new Configuration());
  const int err = snd_config_update_r(&reading->tree_, &reading->update_, nullptr);
  // On failure alsa-lib has freed what it read and left both pointers empty.
  if (err < 0)
    reading->error_ = err;
  else if (reading->tree_ == nullptr)
    reading->error_ = -ENODEV;
  return reading;
}

Configuration::~Configuration() {
  if (tree_ != nullptr) snd_config_delete(tree_);
  if (update_ != nullptr) snd_config_update_free(update_);
}

std::shared_ptr<const Configuration> reading_for(const Device& device) {
  return device.configuration() ? device.configuration() : Configuration::read();
}

Host default_host() { return Host(Configuration::read()); }

}  // namespace lumivane::audio::alsa
