#pragma once
// The host of the terminal program: the user's terminal and keyboard, the
// system's sound output, real time and the real standard output.
#include <memory>
#include <optional>
#include <string>

#include "services/audio/audio_output.h"
#include "services/machine/host.h"
#include "services/synth/voice_settings.h"

namespace sfx {

class LiveHost final : public Host {
 public:
  explicit LiveHost(const VoiceSettings& voice);  // throws NoTerminal or TerminalUnusable
  ~LiveHost() override;
  LiveHost(const LiveHost&) = delete;
  LiveHost& operator=(const LiveHost&) = delete;

  bool keyWaiting(Micros nowUs) override;
  TakenKey takeKey(Micros nowUs) override;
  std::int32_t secondsSince1970() override;
  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) override;
  void timePassed(Micros nowUs) override;
  void screenChanged(const TextScreen& screen) override;
  bool standardOutputIsScreen() const override;
  void writeStandardOutput(std::uint8_t byte) override;

  // At the end: shows the screen as the program left it (the cleared screen).
  void showScreen();
  // What happened to the sound, once there was an output.
  std::optional<AudioReport> audioReport() const;

 private:
  class Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sfx
