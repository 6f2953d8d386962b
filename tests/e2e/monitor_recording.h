#pragma once
// A recording of everything a sound server plays into a sink: parec on the
// sink's monitor, 32-bit float stereo at 48 kHz, written raw into a file of
// its own. The process is a ChildProcess (ended by its pid when the object
// goes, or by stop()); the file stays readable after it ends.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/program_fixture.h"

namespace lumivane::test {

class MonitorRecording {
 public:
  static constexpr unsigned kRate = 48000;
  static constexpr unsigned kChannels = 2;

  // Starts parec on `source` of the server at `server_address` ("unix:…";
  // empty: the one the client's runtime directory names), writing `file`;
  // parec's own output goes to `log`.
  MonitorRecording(const std::string& server_address, const std::string& source,
                   std::filesystem::path file, const std::filesystem::path& log);
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  // Waits until samples arrive; false when parec ended or `limit` passed first.
  [[nodiscard]] bool wait_until_recording(std::chrono::milliseconds limit);
  // Ends parec (SIGTERM) and waits until it is gone.
  void stop();

  // The recording so far, interleaved.
  [[nodiscard]] std::vector<float> recorded() const { return recorded_from(0); }
  [[nodiscard]] std::size_t recorded_count() const;  // samples, not frames
  [[nodiscard]] std::vector<float> recorded_from(std::size_t first) const;

  // Waits until samples that are not silence arrive from sample `first` on;
  // answers the index of the first, or none at the limit.
  [[nodiscard]] std::optional<std::size_t> wait_for_tone(std::size_t first,
                                                         std::chrono::milliseconds limit) const;

 private:
  std::filesystem::path file_;
  std::unique_ptr<ChildProcess> recorder_;
};

}  // namespace lumivane::test
