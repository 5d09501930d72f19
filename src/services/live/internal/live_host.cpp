#include "services/live/internal/live_host.h"

#include <chrono>
#include <ctime>

#include "services/audio/audio_output.h"
#include "services/terminal/signal_watch.h"
#include "services/terminal/stdout_buffer.h"
#include "services/terminal/terminal.h"
#include "services/terminal/tty_keyboard.h"

namespace sfx {

namespace {
// The keyboard is looked at no more than once per millisecond of virtual time
// and once per millisecond of real time: far below what a person notices, and
// it keeps long runs of key tests cheap. Virtual time runs in bursts between
// sleeps, and a sleep reads what is typed meanwhile.
constexpr Micros kKeyPollIntervalUs = 1000;
// Pacing sleeps watch the audio state already; this catches long runs without a sleep.
constexpr Micros kAudioLookIntervalUs = 50 * kMicrosPerMilli;

Micros realNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// What the host puts together, in the order they are set up and (reversed) put back.
class LiveHost::Parts {
 public:
  explicit Parts(const VoiceSettings& voiceSettings)
      : voice(voiceSettings),
        keyboard(terminal.inputFd(), signals.wakeFd(), [this] { handleSignals(); }),
        stdoutIsScreen(terminal.isThisTerminal(1)) {}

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
    audio = AudioOutput::open(voice);
    audio->setSleeper([this](Micros us, int wakeFd) {
      keyboard.sleepUnlessInput(us, wakeFd);
      // The sleep watched the terminal: what came is read, so the next key test need not look.
      lastKeyPollRealUs = realNowUs();
    });
    keyboard.setSideWork(
        audio->wakeFd(), [this] { return audio->stateDueInMs(); },
        [this] {
          audio->stateSeen();
          followAudioState();
        });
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

  VoiceSettings voice;
  SignalWatch signals;
  Terminal terminal;
  TtyKeyboard keyboard;
  StdoutBuffer standardOutput;
  bool stdoutIsScreen;
  const TextScreen* screen = nullptr;
  std::unique_ptr<AudioOutput> audio;
  Micros lastKeyPollUs = -1;  // virtual; -1 after a key is taken: look at once
  Micros lastKeyPollRealUs = 0;
  Micros lastAudioLookUs = 0;
};

LiveHost::LiveHost(const VoiceSettings& voice) : parts_(std::make_unique<Parts>(voice)) {}

LiveHost::~LiveHost() = default;

bool LiveHost::keyWaiting(Micros nowUs) {
  Parts& p = *parts_;
  if (p.keyboard.buffered()) return true;
  if (nowUs - p.lastKeyPollUs < kKeyPollIntervalUs && p.lastKeyPollUs >= 0) return false;
  const Micros realUs = realNowUs();
  if (realUs - p.lastKeyPollRealUs < kKeyPollIntervalUs && p.lastKeyPollUs >= 0) return false;
  p.lastKeyPollUs = nowUs;
  p.lastKeyPollRealUs = realUs;
  return p.keyboard.waiting();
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
  return {p.keyboard.take(), resumeUs};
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
  p.audio->pace(nowUs);
  if (nowUs - p.lastAudioLookUs >= kAudioLookIntervalUs) {
    p.lastAudioLookUs = nowUs;
    p.followAudioState();
  }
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
