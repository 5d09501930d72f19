#include "services/audio/internal/device_keeper.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "services/audio/internal/silent_audio_device.h"

namespace sfx {

namespace {
constexpr int kStartedAfterPulls = 4;
constexpr int kStartedAfterPeriods = 3;
}  // namespace

struct DeviceKeeper::Shared final : SampleSource {
  Shared(std::unique_ptr<AudioDeviceOpener> o, int rateHz, int period, std::int64_t ringSamples, KeeperTimings t)
      : opener(std::move(o)), sampleRateHz(rateHz), periodSamples(period), timings(t), ring(ringSamples), blockSamples(period) {
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    pullFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    startedUs = monotonicNowUs();
  }
  ~Shared() override {
    for (int fd : {wakePipe[0], wakePipe[1], pullFd})
      if (fd >= 0) ::close(fd);
  }

  // The device's thread, with one or more periods: each is filled on its own,
  // and then a program's sleep that waits for room ends.
  std::size_t pull(std::span<std::int16_t> out) override {
    const auto period = static_cast<std::size_t>(periodSamples);
    std::size_t soundEnd = 0;
    for (std::size_t at = 0; at < out.size(); at += period)
      if (const std::size_t n = fillPull(out.subspan(at, std::min(period, out.size() - at))); n > 0) soundEnd = at + n;
    pullsDone.fetch_add(1);
    if (pullWakeArmed.exchange(false) && pullFd >= 0) ::eventfd_write(pullFd, 1);
    return soundEnd;
  }

  // One period. After running dry, sound starts again only with a whole period
  // queued (or the last of it, before a rest), so an onset is never cut into
  // pieces. A stream that is starting may wait between its first pulls (it
  // fills the server's buffer first): the onset waits with it.
  // Returns how many of its samples came from the ring.
  std::size_t fillPull(std::span<std::int16_t> out) {
    const Micros nowUs = monotonicNowUs();
    ring.applyDiscard();
    lastPullUs.store(nowUs);
    // A stream fills the server's buffer in a burst of pulls, even on a sink that
    // is suspended: it has started only once it has pulled for a while.
    const int pulled = pulls.fetch_add(1);
    if (pulled == 0) firstPullUs.store(nowUs);
    if (!steady.load() && pulled + 1 >= kStartedAfterPulls && nowUs - firstPullUs.load() >= kStartedAfterPeriods * periodUs()) {
      steady.store(true);
      changed.notify_all();  // the keeper notes the sound now, not a look later
    }
    // A fresh stream's first period may be cut into by the server as it starts
    // (measured: PulseAudio loses about 0.6 ms of it); it gets silence, and the onset the next.
    if (pulled == 0) {
      std::fill(out.begin(), out.end(), std::int16_t{0});
      return 0;
    }
    const std::int64_t cutAt = cutBefore.exchange(-1);
    const std::int64_t fadeable = cutAt - (ring.writtenCount() - ring.available());
    if (fadeable > 0 && cutAt == fadedByDeviceAt.load()) {
      // The device has faded out what it handed on: what follows is dropped unheard.
      ring.dropUntil(cutAt);
      ranDry();
      std::fill(out.begin(), out.end(), std::int16_t{0});
      return 0;
    }
    if (fadeable > 0) {
      // A key stopped the sound: what was queued then fades out within a
      // millisecond; anything written since (a new onset) waits for the next pull.
      const std::size_t fadeSamples = static_cast<std::size_t>(std::min<std::int64_t>(fadeable, kCutFadeSamples));
      const std::int64_t faded = ring.read(out.first(std::min(out.size(), fadeSamples)));
      for (std::int64_t i = 0; i < faded; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(out[static_cast<std::size_t>(i)] * (faded - i) / (faded + 1));
      ring.dropUntil(cutAt);
      ranDry();
      std::fill(out.begin() + faded, out.end(), std::int16_t{0});
      return static_cast<std::size_t>(faded);
    }
    std::int64_t n = 0;
    if (primed || !wanted.load() || ring.available() >= static_cast<std::int64_t>(out.size())) n = ring.read(out);
    if (n == static_cast<std::int64_t>(out.size()))
      primed = true;
    else
      ranDry();
    std::fill(out.begin() + n, out.end(), std::int16_t{0});
    return static_cast<std::size_t>(n);
  }

  std::int64_t readySamples() const override { return ring.available(); }

  // Sound stops here until a whole period is queued; that onset may be played
  // at once, over the silence the device has handed on.
  void ranDry() {
    primed = false;
    onsetAsked.store(false);
  }

  void wake() {
    if (wakePipe[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &byte, 1);
  }

  void setPhase(Phase p, Micros nowUs) {
    phaseSinceUs.store(nowUs);
    phase.store(p);
  }

  // Sound went away: for the title and the line after exit. Caller holds the mutex.
  void noteLoss(const std::string& why, Micros nowUs) {
    if (!history.everHadSound && history.startFailure.empty()) history.startFailure = why;
    if (!recovering.load()) {
      if (history.everHadSound) {
        if (history.losses++ == 0) {
          history.firstLossAtUs = nowUs - startedUs;
          history.firstLossReason = why;
        }
      }
      history.back = false;
    }
    history.failureReason = why;
    // The program's thread is woken only when what it shows would change.
    const bool news = !recovering.load() || reason != why;
    reason = why;
    recovering.store(true);
    if (news) wake();
  }

  void noteSound(Micros nowUs) {
    if (!recovering.load() && history.everHadSound) return;
    // The first sound of an open that did not hang changes nothing shown.
    const bool news = recovering.load() || history.everHadSound || openHung;
    if (history.everHadSound) {
      history.back = true;
      history.backAtUs = nowUs - startedUs;
    } else {
      history.firstSoundAtUs = nowUs - startedUs;
    }
    history.everHadSound = true;
    history.failureReason.clear();
    recovering.store(false);
    if (news) wake();
  }

  // A stream takes its first periods at once to fill the server's buffer and
  // may then wait before it really starts; only then does it play at its pace.
  bool started() const { return steady.load(); }
  Micros periodUs() const { return static_cast<Micros>(periodSamples) * kMicrosPerSecond / sampleRateHz; }

  // Why an open device is no use any more, if it is not.
  std::optional<std::string> fault(AudioDevice& device, Micros nowUs) const {
    if (device.lost()) return "the sound output was lost";
    if (started() && nowUs - lastPullUs.load() > timings.stallUs) return "the sound output stopped taking samples";
    if (!started() && nowUs - phaseSinceUs.load() > timings.startLimitUs) return "the sound output did not start";
    return std::nullopt;
  }

  void closeDevice(std::unique_ptr<AudioDevice>& device, std::unique_lock<std::mutex>& lock, Phase after) {
    setPhase(Phase::Closing, monotonicNowUs());
    lock.unlock();
    device.reset();
    lock.lock();
    setPhase(after, monotonicNowUs());
  }

  void run() {
    std::unique_ptr<AudioDevice> device;
    Micros nextAttemptUs = 0;
    bool lastAttemptFailed = false;
    bool attempted = false;  // the first open is made even if the menu already waits: it tells whether there is sound
    std::unique_lock lock(mutex);
    while (!quit) {
      const Micros nowUs = monotonicNowUs();
      if (!device) {
        // Retrying goes on while the menu waits, so the title clears once a server is back.
        if (attempted && !wanted.load() && !recovering.load()) {
          setPhase(Phase::Resting, nowUs);
          changed.wait(lock);
          continue;
        }
        if (nowUs < nextAttemptUs) {
          changed.wait_for(lock, std::chrono::microseconds(nextAttemptUs - nowUs));
          continue;
        }
        setPhase(Phase::Opening, nowUs);
        attempted = true;
        lastPullUs.store(0);
        pulls.store(0);
        steady.store(false);
        cutBefore.store(-1);
        cutAsked.store(-1);
        fadedByDeviceAt.store(-1);
        ranDry();
        onsetToPass.store(false);
        lock.unlock();
        auto opened = opener->open(sampleRateHz, periodSamples, self.lock());
        lock.lock();
        if (!opened) {
          noteLoss(opened.error().message, monotonicNowUs());
          nextAttemptUs = monotonicNowUs() + timings.retryUs;
          lastAttemptFailed = true;
          setPhase(Phase::Resting, monotonicNowUs());
          continue;
        }
        openHung = monotonicNowUs() - phaseSinceUs.load() > timings.hangUs;  // the title said so meanwhile
        device = std::move(opened.value());
        blockSamples.store(std::max<std::int64_t>(periodSamples, device->periodSamples()));
        setPhase(Phase::Open, monotonicNowUs());
        continue;
      }
      lock.unlock();
      const std::optional<std::string> why = fault(*device, nowUs);
      lock.lock();
      if (why) {
        noteLoss(*why, nowUs);
        closeDevice(device, lock, Phase::Resting);
        // The first attempt after a loss comes at once, later ones a second apart.
        nextAttemptUs = lastAttemptFailed ? monotonicNowUs() + timings.retryUs : 0;
        lastAttemptFailed = true;
        continue;
      }
      if (started()) {
        noteSound(nowUs);
        lastAttemptFailed = false;
      }
      if (const std::int64_t cutAt = cutAsked.exchange(-1); cutAt >= 0) {
        lock.unlock();
        device->fadeOutHandedOn([this, cutAt] { fadedByDeviceAt.store(cutAt); });
        lock.lock();
      }
      if (onsetToPass.exchange(false)) {
        lock.unlock();
        device->playOnsetNow();
        lock.lock();
      }
      const bool dry = ring.available() == 0 && nowUs - lastWantedUs.load() > timings.restAfterUs;
      if (!wanted.load() && dry && !recovering.load() && started() && device->mayRest()) {
        closeDevice(device, lock, Phase::Resting);
        continue;
      }
      changed.wait_for(lock, std::chrono::microseconds(timings.tickUs));
    }
    lock.unlock();
    device.reset();  // may hang: the program has stopped waiting for it by then
    lock.lock();
    done.store(true);
    lock.unlock();
    doneChanged.notify_all();
  }

  std::unique_ptr<AudioDeviceOpener> opener;
  const int sampleRateHz;
  const int periodSamples;
  const KeeperTimings timings;
  SampleRing ring;
  std::weak_ptr<Shared> self;
  int wakePipe[2] = {-1, -1};
  Micros startedUs = 0;

  std::atomic<Phase> phase{Phase::Resting};
  std::atomic<Micros> phaseSinceUs{0};
  std::atomic<Micros> lastPullUs{0};
  std::atomic<std::int64_t> blockSamples;  // what the device takes at once
  std::atomic<int> pulls{0};  // since the device was opened
  int pullFd = -1;
  std::atomic<std::int64_t> pullsDone{0};  // ever, once taken from the ring
  std::atomic<bool> pullWakeArmed{false};
  std::atomic<Micros> firstPullUs{0};
  std::atomic<bool> steady{false};
  std::atomic<bool> primed{false};
  std::atomic<bool> onsetAsked{false};   // since the sound last ran dry
  std::atomic<bool> onsetToPass{false};  // for the keeper to pass on to the device
  std::atomic<std::int64_t> cutBefore{-1};  // stream position up to which a key cut the sound
  std::atomic<std::int64_t> cutAsked{-1};   // the same, for the keeper to pass on to the device
  std::atomic<std::int64_t> fadedByDeviceAt{-1};  // a cut the device has faded out itself
  std::atomic<bool> wanted{true};  // the first open tells at once whether there is sound
  std::atomic<Micros> lastWantedUs{0};
  std::atomic<bool> recovering{false};
  std::atomic<bool> done{false};

  mutable std::mutex mutex;  // never held across a call into the sound system
  std::condition_variable changed;
  std::condition_variable doneChanged;
  bool quit = false;
  std::string reason;
  AudioHistory history;
  bool openHung = false;  // the last open took longer than timings.hangUs
};

DeviceKeeper::DeviceKeeper(std::unique_ptr<AudioDeviceOpener> opener, int sampleRateHz, int periodSamples,
                           std::int64_t ringSamples, KeeperTimings timings)
    : shared_(std::make_shared<Shared>(std::move(opener), sampleRateHz, periodSamples, ringSamples, timings)) {
  shared_->self = shared_;
  shared_->lastWantedUs.store(monotonicNowUs());
  // Signals belong to the program's thread; the device's threads (SDL's too) inherit this mask.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([shared = shared_] { shared->run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DeviceKeeper::~DeviceKeeper() {
  std::unique_lock lock(shared_->mutex);
  shared_->quit = true;
  shared_->changed.notify_all();
  const bool closed = shared_->doneChanged.wait_for(lock, std::chrono::microseconds(shared_->timings.exitWaitUs),
                                                    [this] { return shared_->done.load(); });
  lock.unlock();
  if (closed)
    thread_.join();
  else
    thread_.detach();  // a close that hangs on the server; the thread keeps what it uses alive
}

SampleRing& DeviceKeeper::ring() { return shared_->ring; }
void DeviceKeeper::cutQueued() {
  Shared& s = *shared_;
  const std::int64_t at = s.ring.writtenCount();
  s.cutBefore.store(at);
  std::lock_guard lock(s.mutex);
  s.cutAsked.store(at);
  s.changed.notify_all();
}
const SampleRing& DeviceKeeper::ring() const { return shared_->ring; }

void DeviceKeeper::noteQueued() {
  Shared& s = *shared_;
  if (s.primed.load() || s.onsetAsked.load() || !s.wanted.load() || s.ring.available() < s.periodSamples) return;
  s.onsetAsked.store(true);
  std::lock_guard lock(s.mutex);
  s.onsetToPass.store(true);
  s.changed.notify_all();
}

void DeviceKeeper::wantSound(bool wanted) {
  Shared& s = *shared_;
  if (!wanted) s.lastWantedUs.store(monotonicNowUs());
  if (s.wanted.load() == wanted) return;
  std::lock_guard lock(s.mutex);
  s.wanted.store(wanted);
  s.changed.notify_all();
}

std::int64_t DeviceKeeper::blockSamples() const { return shared_->blockSamples.load(); }

DeviceKeeper::Take DeviceKeeper::take(Micros nowUs) const {
  const Shared& s = *shared_;
  const Micros lastUs = s.lastPullUs.load();
  const bool pulling = s.phase.load() == Phase::Open && s.started();
  // Well before the keeper gives the device up, what it has not taken counts as
  // stale: the program drops it and goes on by the clock. A device that takes
  // more than a period at once is as much longer between pulls.
  const Micros blockBeyondPeriodUs = (s.blockSamples.load() - s.periodSamples) * kMicrosPerSecond / s.sampleRateHz;
  if (pulling && nowUs - lastUs <= s.timings.notTakingUs + blockBeyondPeriodUs) return Take::Playing;
  if (s.recovering.load() || pulling) return Take::NotTaking;
  const Phase phase = s.phase.load();
  if ((phase == Phase::Opening || phase == Phase::Closing) && nowUs - s.phaseSinceUs.load() > s.timings.hangUs)
    return Take::NotTaking;  // hung in the sound system: nothing is coming
  return Take::Coming;
}

AudioStatus DeviceKeeper::status(Micros nowUs) const {
  const Shared& s = *shared_;
  if (s.recovering.load()) {
    std::lock_guard lock(s.mutex);
    return {false, s.reason};
  }
  const Phase phase = s.phase.load();
  if ((phase == Phase::Opening || phase == Phase::Closing) && nowUs - s.phaseSinceUs.load() > s.timings.hangUs)
    return {false, "the sound server does not answer"};
  const Micros lastUs = s.lastPullUs.load();
  if (phase == Phase::Open && s.started() && nowUs - lastUs > s.timings.stallUs)
    return {false, "the sound output stopped taking samples"};
  return {};
}

AudioHistory DeviceKeeper::history(Micros nowUs) const {
  const Shared& s = *shared_;
  const AudioStatus now = status(nowUs);
  std::lock_guard lock(s.mutex);
  AudioHistory h = s.history;
  if (!now.sound && !s.recovering.load()) {
    // Hung or stalled right at the end, before the keeper could note it.
    if (h.everHadSound && h.losses++ == 0) {
      h.firstLossAtUs = nowUs - s.startedUs;
      h.firstLossReason = now.reason;
    }
    h.back = false;
    h.failureReason = now.reason;
  }
  return h;
}

int DeviceKeeper::wakeFd() const { return shared_->wakePipe[0]; }

int DeviceKeeper::pullFd() const { return shared_->pullFd; }
std::int64_t DeviceKeeper::pullsSoFar() const { return shared_->pullsDone.load(); }

bool DeviceKeeper::armPullWake(std::int64_t seenPulls) {
  Shared& s = *shared_;
  if (s.pullFd < 0) return false;
  s.pullWakeArmed.store(true);
  if (s.pullsDone.load() == seenPulls) return true;
  s.pullWakeArmed.store(false);
  return false;
}

void DeviceKeeper::pullWakeSeen() {
  Shared& s = *shared_;
  s.pullWakeArmed.store(false);
  eventfd_t count = 0;
  if (s.pullFd >= 0) ::eventfd_read(s.pullFd, &count);
}

void DeviceKeeper::drainWake() {
  char buffer[64];
  while (shared_->wakePipe[0] >= 0 && ::read(shared_->wakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

Micros DeviceKeeper::statusDueInUs(Micros nowUs) const {
  const Shared& s = *shared_;
  const Phase phase = s.phase.load();
  if (s.recovering.load() || (phase != Phase::Opening && phase != Phase::Closing)) return -1;
  const Micros leftUs = s.phaseSinceUs.load() + s.timings.hangUs - nowUs;
  return leftUs >= 0 ? leftUs + 1 : -1;  // once past, status() says so already
}

}  // namespace sfx
