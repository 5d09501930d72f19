#include "services/live/internal/live_host.h"

#include <chrono>
#include <ctime>

#include "services/audio/audio_output.h"
#include "services/events/event_loop.h"
#include "services/terminal/signal_watch.h"
#include "services/terminal/stdout_buffer.h"
#include "services/terminal/terminal.h"
#include "services/terminal/tty_keyboard.h"

namespace sfx {

namespace {
// The keyboard is looked at no more than once per millisecond of virtual time
// and once per millisecond of real time: far below what a person notices, and
// it keeps long runs of key tests cheap. Virtual time runs in bursts between
// waits, and a wait reads what is typed meanwhile.
constexpr Micros kKeyPollIntervalUs = 1000;
// A key waiting ends a pacing wait only for an effect that tests keys: one that
// tested within this much virtual time. An effect that never looks plays out
// at its pace whatever is typed.
constexpr Micros kKeyTestRecentUs = 100 * kMicrosPerMilli;
}  // namespace

// What the host puts together, in the order they are set up and (reversed) put back.
class LiveHost::Parts {
 public:
  explicit Parts(const VoiceSettings& voiceSettings)
      : voice(voiceSettings), keyboard(terminal.inputFd()), stdoutIsScreen(terminal.isThisTerminal(1)) {
    // The one poller the program's thread waits in: the terminal, signals and the sound output.
    loop.watch(terminal.inputFd(), POLLIN, [this](short) { keyboard.readAvailable(); });
    loop.watch(signals.wakeFd(), POLLIN, [this](short) { handleSignals(); });
  }

  void handleSignals() {
    const SignalWatch::Events events = signals.take();  // throws for a terminating signal
    if (events.stopRequested) {
      terminal.suspend();
      signals.stopNow();
      if (screen != nullptr) terminal.resume(*screen);
    } else if (events.resized && screen != nullptr) {
      terminal.repaint(*screen);
    }
  }

  void ensureAudio() {
    if (audio) return;
    audio = AudioOutput::open(loop, voice);
    // A wait for the sound ends while a key waits for an effect that looks for one.
    audio->setInterrupt([this] { return keyboard.buffered() && pacedToUs - lastKeyTestUs <= kKeyTestRecentUs; });
    audio->setStateChanged([this] { followAudioState(); });
    followAudioState();
  }

  // The window's title says so while there is no sound, and is given back once
  // there is (the terminal writes nothing when the title stays the same).
  void followAudioState() {
    const AudioState state = audio->state();
    std::optional<std::string> title;
    if (!state.sound) title = "speakerfx: no audio output (" + state.reason + ")";
    terminal.setTitle(title);
  }

  int waitForKey() {
    for (;;) {
      if (const std::optional<int> code = keyboard.next()) return *code;
      loop.runOnce(keyboard.escDueUs());
    }
  }

  VoiceSettings voice;
  SignalWatch signals;
  Terminal terminal;
  EventLoop loop;
  TtyKeyboard keyboard;
  StdoutBuffer standardOutput;
  bool stdoutIsScreen;
  Micros pacedToUs = 0;       // virtual: where the last pacing began
  Micros lastKeyTestUs = -kMicrosPerSecond;  // virtual: the last key test
  const TextScreen* screen = nullptr;
  std::unique_ptr<AudioOutput> audio;  // last: it works in the loop
  Micros lastKeyPollUs = -1;  // virtual; -1 after a key is taken: look at once
  Micros lastKeyPollRealUs = 0;
};

LiveHost::LiveHost(const VoiceSettings& voice) : parts_(std::make_unique<Parts>(voice)) {}

LiveHost::~LiveHost() = default;

bool LiveHost::keyWaiting(Micros nowUs) {
  Parts& p = *parts_;
  p.lastKeyTestUs = nowUs;
  if (p.keyboard.buffered()) return true;
  if (nowUs - p.lastKeyPollUs < kKeyPollIntervalUs && p.lastKeyPollUs >= 0) return false;
  const Micros realUs = monotonicNowUs();
  if (realUs - p.lastKeyPollRealUs < kKeyPollIntervalUs && p.lastKeyPollUs >= 0) return false;
  p.lastKeyPollUs = nowUs;
  p.lastKeyPollRealUs = realUs;
  // One look at everything the loop watches, without waiting: the terminal and
  // the sound server's messages.
  p.loop.runOnce(realUs);
  return p.keyboard.buffered();
}

TakenKey LiveHost::takeKey(Micros nowUs) {
  Parts& p = *parts_;
  if (p.screen != nullptr) p.terminal.present(*p.screen);
  p.ensureAudio();  // after the first drawing, so the menu shows at once
  const Micros resumeUs = p.audio->idle(nowUs);
  // A key already there is what ended the sound: it stops now, not a lead later.
  if (p.keyboard.buffered()) p.audio->cut();
  p.lastKeyPollUs = -1;
  // Virtual time stands still while the menu waits (but for the synth's tail); the sound simply resumes.
  return {p.waitForKey(), resumeUs};
}

std::int32_t LiveHost::secondsSince1970() { return static_cast<std::int32_t>(std::time(nullptr)); }

void LiveHost::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
  parts_->ensureAudio();
  parts_->audio->speakerChanged(atUs, divisor);
}

void LiveHost::timePassed(Micros nowUs) {
  Parts& p = *parts_;
  if (p.signals.anyPending()) p.handleSignals();
  if (!p.audio) return;
  p.pacedToUs = nowUs;
  p.audio->pace(nowUs);
}

void LiveHost::screenChanged(const TextScreen& screen) { parts_->screen = &screen; }

bool LiveHost::standardOutputIsScreen() const { return parts_->stdoutIsScreen; }

void LiveHost::writeStandardOutput(std::uint8_t byte) { parts_->standardOutput.put(byte); }

void LiveHost::showScreen() {
  if (parts_->screen != nullptr) parts_->terminal.present(*parts_->screen);
}

std::optional<AudioReport> LiveHost::audioReport() const {
  const auto& audio = parts_->audio;
  if (!audio) return std::nullopt;
  return audio->report();
}

}  // namespace sfx
