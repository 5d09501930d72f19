#include "services/audio/internal/sdl_audio_device.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/audio/internal/sample_ring.h"
#include "services/events/event_loop.h"
#include "services/pacing/cut_fade.h"

namespace sfx {

namespace {

// SDL asks for this much at a time: its thread wakes a few dozen times a second, no more.
constexpr std::int64_t kWantedBlockSamples = 4 * kPeriodSamples;
// A device that asks faster than real time (ALSA's null plugin) gets this much
// ahead of the clock at most, then its callback waits.
constexpr std::int64_t kAheadOfClockBlocks = 3;

// ALSA reports a missing device on standard error, which would land on the screen.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
void ignoreSdlLog(void*, int, SDL_LogPriority, const char*) {}

bool named(const char* driver, std::string_view name) { return driver != nullptr && std::string_view(driver) == name; }

// SDL's reasons are in its drivers' words; the user gets ours.
std::string reasonFor(const char* driver, const std::string& sdlError) {
  if (named(driver, "pipewire")) return "no PipeWire server answered";
  if (named(driver, "pulseaudio")) return "no PulseAudio server answered";
  std::string reason = sdlError.empty() ? "no audio device could be opened" : sdlError;
  // SDL tries the sound servers first and falls back to ALSA: its error alone would blame ALSA.
  if (named(driver, "alsa") && std::getenv("SDL_AUDIODRIVER") == nullptr) reason = "no sound server answered; " + reason;
  return reason;
}

}  // namespace

// The threads that still close a device, for the end to wait on.
struct SdlAudioOpener::Closes {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;            // guarded by mutex
  std::mutex sdl;             // SDL's subsystem calls are made by one thread at a time
};

namespace {

// What the device's threads share with the program's thread. Each field says who writes it.
struct SdlShared {
  explicit SdlShared(std::int64_t ringSamples) : ring(ringSamples), doneFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SdlShared() {
    if (doneFd >= 0) ::close(doneFd);
  }
  SdlShared(const SdlShared&) = delete;
  SdlShared& operator=(const SdlShared&) = delete;

  SampleRing ring;                          // written by the program's thread, read by the callback
  const int doneFd;                         // open thread: readable once the open is done
  std::atomic<std::int64_t> cutBefore{-1};  // program's thread: the stream position up to which a key cut the sound
  std::atomic<bool> resting{false};         // program's thread: no more is coming, play out the last of it
  std::atomic<Micros> lastPullUs{0};        // callback
  std::atomic<bool> started{false};         // callback: it has pulled
  std::atomic<bool> shuttingDown{false};    // open thread: SDL is about to close the device
  std::atomic<AudioDevice::Phase> phase{AudioDevice::Phase::Opening};  // open thread
  std::string failure;                      // open thread, before phase turns Failed
  std::atomic<std::int64_t> blockSamples{kWantedBlockSamples};  // open thread, before phase turns Open
  std::atomic<bool> disk{false};            // open thread, before phase turns Open
  SDL_AudioDeviceID id = 0;                 // open thread, before phase turns Open
  int rateHz = 0;                           // set before any thread starts
  std::mutex closeMutex;
  std::condition_variable closeAsked;
  bool closing = false;                     // program's thread, guarded by closeMutex

  // Callback only.
  bool primed = false;
  Micros clockOriginUs = 0;
  std::int64_t pulledSinceOrigin = 0;

  void pull(std::span<std::int16_t> out) {
    throttle(static_cast<std::int64_t>(out.size()));
    std::size_t n = 0;
    if (const std::int64_t cutAt = cutBefore.exchange(-1); cutAt >= 0) {
      // What was queued when the key came fades out within a millisecond.
      const std::int64_t fadeable = cutAt - (ring.writtenCount() - ring.queued());
      const auto fadeSamples = static_cast<std::size_t>(std::clamp<std::int64_t>(fadeable, 0, cutFadeSamples(rateHz)));
      const auto faded = static_cast<std::size_t>(ring.read(out.first(std::min(out.size(), fadeSamples))));
      fadeOutCut(out.first(faded), static_cast<int>(faded));
      ring.dropUntil(cutAt);
      primed = false;
      n = faded;
    } else {
      // After running dry, sound starts again only with a whole block queued
      // (or the last of it, before a rest), so an onset is never cut in pieces.
      if (primed || resting.load() || ring.queued() >= static_cast<std::int64_t>(out.size()))
        n = static_cast<std::size_t>(ring.read(out));
      primed = n == out.size();
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::int16_t{0});
    lastPullUs.store(monotonicNowUs());
    started.store(true);
  }

  // A device may ask faster than real time (one that never blocks): past a few
  // blocks ahead of the clock it waits, so the program keeps real-time pace.
  void throttle(std::int64_t samples) {
    // SDL's close waits for the lock the callback runs under: a callback that
    // slept there would keep it out for good.
    if (shuttingDown.load()) return;
    Micros nowUs = monotonicNowUs();
    const Micros blockUs = samples * kMicrosPerSecond / rateHz;
    if (pulledSinceOrigin == 0 || nowUs - lastPullUs.load() > 4 * blockUs) {
      clockOriginUs = nowUs;
      pulledSinceOrigin = 0;
    }
    const Micros dueUs = clockOriginUs + (pulledSinceOrigin - kAheadOfClockBlocks * samples) * kMicrosPerSecond / rateHz;
    if (dueUs > nowUs) std::this_thread::sleep_for(std::chrono::microseconds(dueUs - nowUs));
    pulledSinceOrigin += samples;
  }
};

void pullFromShared(void* userdata, Uint8* stream, int len) {
  static_cast<SdlShared*>(userdata)->pull(
      std::span(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(len) / sizeof(std::int16_t)));
}

// The device's own thread: opens, waits to be told to close, closes.
void runDevice(const std::shared_ptr<SdlShared>& shared, const std::shared_ptr<SdlAudioOpener::Closes>& closes) {
  {
    std::lock_guard sdl(closes->sdl);
    silenceAudioLibraryDiagnostics();
    SDL_SetHint(SDL_HINT_APP_NAME, "speakerfx");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "speakerfx");
    bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    SDL_AudioSpec wanted{};
    wanted.freq = shared->rateHz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = static_cast<Uint16>(kWantedBlockSamples);
    wanted.callback = &pullFromShared;
    wanted.userdata = shared.get();
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to the device's own format if it must.
    if (up) shared->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    const char* driver = SDL_GetCurrentAudioDriver();
    if (shared->id == 0) {
      shared->failure = reasonFor(driver, SDL_GetError());
      if (up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
      shared->phase.store(AudioDevice::Phase::Failed);
    } else {
      shared->disk.store(named(driver, "disk"));
      shared->blockSamples.store(obtained.samples > 0 ? obtained.samples : kWantedBlockSamples);
      SDL_PauseAudioDevice(shared->id, 0);
      shared->phase.store(AudioDevice::Phase::Open);
    }
    [[maybe_unused]] const int told = eventfd_write(shared->doneFd, 1);
  }
  if (shared->phase.load() == AudioDevice::Phase::Open) {
    std::unique_lock lock(shared->closeMutex);
    shared->closeAsked.wait(lock, [&] { return shared->closing; });
    lock.unlock();
    shared->shuttingDown.store(true);
    std::lock_guard sdl(closes->sdl);
    SDL_CloseAudioDevice(shared->id);  // blocks while a sound server hangs
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  std::lock_guard lock(closes->mutex);
  --closes->running;
  closes->done.notify_all();
}

class SdlAudioDevice final : public AudioDevice {
 public:
  SdlAudioDevice(EventLoop& loop, int sampleRateHz, SampleSource& source, const DeviceTimings& timings,
                 std::function<void()> changed, std::shared_ptr<SdlAudioOpener::Closes> closes)
      : loop_(loop),
        source_(source),
        timings_(timings),
        changed_(std::move(changed)),
        shared_(std::make_shared<SdlShared>(2 * kWantedBlockSamples)) {
    shared_->rateHz = sampleRateHz;
    openedUs_ = monotonicNowUs();
    watch_ = loop_.watch(shared_->doneFd, POLLIN, [this](short) {
      eventfd_t count = 0;
      eventfd_read(shared_->doneFd, &count);
      loop_.setEvents(watch_, 0);
      openedUs_ = monotonicNowUs();
      changed_();
    });
    refill_ = loop_.timer(EventLoop::kNever, [this] { queued(); });
    {
      std::lock_guard lock(closes->mutex);
      ++closes->running;
    }
    // Signals belong to the program's thread; SDL's threads inherit this mask.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([shared = shared_, closes] { runDevice(shared, closes); }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  ~SdlAudioDevice() override {
    loop_.remove(watch_);
    loop_.remove(refill_);
    {
      std::lock_guard lock(shared_->closeMutex);
      shared_->closing = true;
    }
    shared_->closeAsked.notify_all();
  }
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  Phase phase() const override { return shared_->phase.load(); }
  std::string failure() const override { return phase() == Phase::Failed ? shared_->failure : std::string(); }
  std::int64_t blockSamples() const override { return shared_->blockSamples.load(); }

  Take take(Micros nowUs) const override {
    if (phase() != Phase::Open) return Take::NotTaking;
    if (!shared_->started.load()) return Take::Starting;
    const Micros beyondPeriodUs = (blockSamples() - kPeriodSamples) * kMicrosPerSecond / shared_->rateHz;
    return nowUs - shared_->lastPullUs.load() <= timings_.notTakingUs + std::max<Micros>(beyondPeriodUs, 0) ? Take::Taking
                                                                                                         : Take::NotTaking;
  }

  std::optional<std::string> fault(Micros nowUs) const override {
    if (phase() != Phase::Open) return std::nullopt;
    if (SDL_GetAudioDeviceStatus(shared_->id) == SDL_AUDIO_STOPPED) return std::string("the sound output was lost");
    if (shared_->started.load() && nowUs - shared_->lastPullUs.load() > timings_.stallUs)
      return std::string("the sound output stopped taking samples");
    if (!shared_->started.load() && nowUs - openedUs_ > timings_.startLimitUs) return std::string("the sound output did not start");
    return std::nullopt;
  }

  void play() override { shared_->resting.store(false); }
  void rest() override {
    shared_->resting.store(true);
    queued();
  }
  void cut() override { shared_->cutBefore.store(shared_->ring.writtenCount()); }

  void queued() override {
    if (phase() != Phase::Open) return;
    const std::int64_t room = shared_->ring.capacity() - shared_->ring.queued();
    chunk_.resize(static_cast<std::size_t>(std::min(room, source_.readySamples())));
    chunk_.resize(source_.take(chunk_));
    shared_->ring.write(chunk_);
    // What did not fit (the last of a sound, while the program waits for a key)
    // goes on once the callback has made room.
    loop_.restart(refill_, source_.readySamples() > 0 ? nextRoomUs(monotonicNowUs()) : EventLoop::kNever);
  }

  Micros nextRoomUs(Micros nowUs) const override {
    const Micros blockUs = blockSamples() * kMicrosPerSecond / shared_->rateHz;
    if (!shared_->started.load()) return nowUs + blockUs;
    return std::max(nowUs, shared_->lastPullUs.load() + blockUs);
  }

  bool closeToRest() const override { return true; }  // paused, SDL keeps writing silence
  bool mayClose() const override { return !shared_->disk.load(); }  // closing the disk driver truncates its file

 private:
  EventLoop& loop_;
  SampleSource& source_;
  DeviceTimings timings_;
  std::function<void()> changed_;
  std::shared_ptr<SdlShared> shared_;
  EventLoop::Id watch_ = 0;
  EventLoop::Id refill_ = 0;
  Micros openedUs_ = 0;
  std::vector<std::int16_t> chunk_;
};

}  // namespace

void silenceAudioLibraryDiagnostics() {
  snd_lib_error_set_handler(&ignoreAlsaError);
  SDL_LogSetOutputFunction(&ignoreSdlLog, nullptr);
}

SdlAudioOpener::SdlAudioOpener() : closes_(std::make_shared<Closes>()) {}
SdlAudioOpener::~SdlAudioOpener() = default;

std::unique_ptr<AudioDevice> SdlAudioOpener::open(EventLoop& loop, int sampleRateHz, SampleSource& source,
                                                  const DeviceTimings& timings, std::function<void()> changed) {
  return std::make_unique<SdlAudioDevice>(loop, sampleRateHz, source, timings, std::move(changed), closes_);
}

void SdlAudioOpener::waitForCloses(Micros limitUs) {
  std::unique_lock lock(closes_->mutex);
  closes_->done.wait_for(lock, std::chrono::microseconds(limitUs), [this] { return closes_->running == 0; });
}

}  // namespace sfx
