/*
 * Runs parec on a sink's monitor as a child process that writes raw interleaved float32 samples
 * straight into a file, and answers every question by reading that file again. No samples are kept
 * in memory, so recorded_count, recorded_from and wait_for_tone see whatever parec has flushed so
 * far, both while it runs and after stop(). Indices count single floats, so one stereo frame spans
 * two indices.
 */
#include "e2e/monitor_recording.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "e2e/waiting.h"

namespace lumivane::test {
namespace {

// Below this a sample counts as silence.
constexpr float kAudible = 1e-4f;

}  // namespace

MonitorRecording::MonitorRecording(const std::string& server_address, const std::string& source,
                                   std::filesystem::path file, const std::filesystem::path& log)
    : file_(std::move(file)) {
  // A short latency makes the recorder write in small steps.
  std::vector<std::string> argv{"parec"};
  // An empty address leaves out --server, so parec picks its own default server.
  if (!server_address.empty()) argv.push_back("--server=" + server_address);
  for (std::string arg :
       {"--device=" + source, std::string("--format=float32le"), "--rate=" + std::to_string(kRate),
        "--channels=" + std::to_string(kChannels), std::string("--raw"),
        std::string("--latency-msec=20"), file_.string()})
    argv.push_back(std::move(arg));
  recorder_ = std::make_unique<ChildProcess>(argv, log);
}

bool MonitorRecording::wait_until_recording(std::chrono::milliseconds limit) {
  // The wait also ends when parec exits, so a failed start returns early; the second count check
  // then tells that case apart from real samples.
  return wait_until([&] { return recorded_count() > 0 || !recorder_->running(); }, limit) &&
         recorded_count() > 0;
}

void MonitorRecording::stop() { recorder_->stop(); }

std::size_t MonitorRecording::recorded_count() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  // A file not yet created counts as empty, and a trailing partial float is dropped, so 10 bytes
  // give 2 samples.
  return error ? 0 : static_cast<std::size_t>(size / sizeof(float));
}

std::vector<float> MonitorRecording::recorded_from(std::size_t first) const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(first * sizeof(float)));
  if (!in) return {};
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // Whole frames only: the recorder may be half-way through one.
  const std::size_t frames = bytes.size() / (sizeof(float) * kChannels);
  std::vector<float> samples(frames * kChannels);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::optional<std::size_t> MonitorRecording::wait_for_tone(std::size_t first,
                                                           std::chrono::milliseconds limit) const {
  std::optional<std::size_t> found;
  // Silent samples are skipped for good, so each poll reads only what arrived since the last one,
  // while the index it answers stays counted from the file's start.
  std::size_t scanned = first;
  wait_until(
      [&] {
        const std::vector<float> samples = recorded_from(scanned);
        const auto loud = std::ranges::find_if(
            samples, [](float s) { return std::isfinite(s) && std::fabs(s) > kAudible; });
        if (loud != samples.end())
          found = scanned + static_cast<std::size_t>(loud - samples.begin());
        else
          scanned += samples.size();
        return found.has_value();
      },
      limit);
  return found;
}

}  // namespace lumivane::test
