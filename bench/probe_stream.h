#pragma once
// A bare libpulse playback stream of the benchmark's own (mono, s16, 48 kHz,
// on its own threaded mainloop), doing by hand what a player can do at best:
// uncork a stream that holds loud data, write at a known instant, overwrite
// what the server holds from where it reads. Held beside the program's figures,
// it shows what the server itself allows, seen through the same recorder.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace speakerfx_bench {

struct ProbeSetup {
  std::int64_t tlengthSamples = 0;
  std::int64_t minreqSamples = 0;
  std::int64_t prebufSamples = 0;
  bool startCorked = true;
  bool interpolateTiming = false;  // PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
};

// What the server holds for the stream, as it last said.
struct ProbeTiming {
  std::int64_t readSamples = 0, writeSamples = 0;
  std::int64_t ageUs = 0;
  bool playing = false;
};

class ProbeStream {
 public:
  // Connects to the server the environment names; nothing if it cannot (why, in *why).
  static std::unique_ptr<ProbeStream> open(const ProbeSetup& setup, std::string* why);
  ~ProbeStream();
  ProbeStream(const ProbeStream&) = delete;
  ProbeStream& operator=(const ProbeStream&) = delete;

  // Each call returns once libpulse has sent the command; none waits for the server's answer
  // unless it says so.
  void writeLoud(std::int64_t samples);  // at the write position
  void writeLoudAtRead(std::int64_t samples);  // at the read position (a stream run dry)
  void cork(bool corked, bool waitForAnswer = false);
  void flush(bool waitForAnswer = false);
  void trigger();
  // Loud data is written whenever the server asks (a playing stream kept full), or silence.
  void feed(bool loud);
  void stopFeeding();

  // Silence from the server's read position plus aheadUs to the end of what was
  // written, at PA_SEEK_ABSOLUTE. With fresh, the read position is asked of the
  // server first (one round trip); else the last report is moved on by its age.
  void silenceFromRead(std::int64_t aheadUs, bool fresh);

  std::optional<ProbeTiming> timing(bool fresh);
  // The stream's buffer as the server made it, and its properties' node.latency if any.
  std::string describe();

 private:
  struct Impl;
  explicit ProbeStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace speakerfx_bench
