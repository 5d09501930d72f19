#pragma once
// The host of the terminal program: the user's terminal and keyboard, the
// system's sound output, real time and the real standard output.
#include <memory>
#include <optional>

#include "services/audio_output.h"
#include "services/host.h"
#include "services/signal_watch.h"
#include "services/stdout_buffer.h"
#include "services/terminal.h"
#include "services/tty_keyboard.h"

namespace sfx {

class LiveHost final : public Host {
 public:
  LiveHost();  // throws NoTerminal
  ~LiveHost() override;

  bool keyWaiting(Micros nowUs) override;
  int takeKey(Micros& nowUs) override;
  std::int32_t secondsSince1970() override;
  void speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) override;
  void timePassed(Micros nowUs) override;
  void screenChanged(const TextScreen& screen) override { screen_ = &screen; }
  bool standardOutputIsScreen() const override { return stdoutIsScreen_; }
  void writeStandardOutput(std::uint8_t byte) override { stdout_.put(byte); }

  // Shows the screen as the program left it (the cleared screen of its end).
  void showScreen();
  // Why there was no sound, if there was none.
  std::optional<std::string> audioFailure() const;

 private:
  void handleSignals();
  void ensureAudio();

  SignalWatch signals_;
  Terminal terminal_;
  TtyKeyboard keyboard_;
  StdoutBuffer stdout_;
  bool stdoutIsScreen_;
  const TextScreen* screen_ = nullptr;
  std::unique_ptr<AudioOutput> audio_;
  Micros lastKeyPollUs_ = -1;
};

}  // namespace sfx
