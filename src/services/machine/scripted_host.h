#pragma once
// A host with keys scripted in virtual time, a fixed clock and captured
// standard output: the offline renderer and the tests run on it.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "services/machine/host.h"
#include "services/pc/program_end.h"

namespace sfx {

struct ScriptedKey {
  Micros atUs;  // waiting from this virtual time on
  int code;
};

class ScriptedHost final : public Host {
 public:
  using SpeakerListener = std::function<void(Micros, std::optional<std::uint16_t>)>;
  using TimeListener = std::function<void(Micros)>;

  void addKey(Micros atUs, int code) { keys_.push_back({atUs, code}); }
  void setSeconds(std::int32_t seconds) { seconds_ = seconds; }
  void setStandardOutputIsScreen(bool isScreen) { stdoutIsScreen_ = isScreen; }
  void onSpeaker(SpeakerListener listener) { speaker_ = std::move(listener); }
  // Called whenever virtual time moves on (a renderer streams its samples from here).
  void onTimePassed(TimeListener listener) { timePassed_ = std::move(listener); }

  bool keyWaiting(Micros nowUs) override;
  // Throws ScriptEnded when no key is left.
  TakenKey takeKey(Micros nowUs) override;
  std::int32_t secondsSince1970() override { return seconds_; }
  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) override;
  void timePassed(Micros nowUs) override {
    if (timePassed_) timePassed_(nowUs);
  }
  bool standardOutputIsScreen() const override { return stdoutIsScreen_; }
  void writeStandardOutput(std::uint8_t byte) override { standardOutput_.push_back(static_cast<char>(byte)); }

  const std::string& standardOutput() const { return standardOutput_; }
  std::size_t keysLeft() const { return keys_.size(); }

 private:
  std::deque<ScriptedKey> keys_;  // in order of arrival
  std::int32_t seconds_ = 0;
  bool stdoutIsScreen_ = true;
  SpeakerListener speaker_;
  TimeListener timePassed_;
  std::string standardOutput_;
};

}  // namespace sfx
