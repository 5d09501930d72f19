#pragma once
// A sound device for tests that does as it is told, in the program's event
// loop: it takes one block (a period, or a few) per block of real time, and
// can be made to hang in its open, fail to open, stop taking samples, or die.
#include <cstdint>
#include <memory>
#include <vector>

#include "services/audio/internal/audio_device.h"
#include "services/events/event_loop.h"

namespace sfx::test {

// What the fake sound system does, and what it was given; shared by opener and devices.
struct FakeSoundSystem {
  bool openHangs = false;  // an open stays under way while this is true
  bool openFails = false;
  bool absent = false;     // opens fail as a system that is not there at all
  bool pulling = true;     // false: the device stops taking samples
  bool lost = false;       // the device reports itself gone
  bool closeToRest = false;  // the device is closed, not only rested, while the menu waits
  int blockPeriods = 1;    // a device opened now takes this many periods at once
  bool flatOut = false;    // it takes a block whenever the loop runs, at any speed (ALSA's null plugin)
  bool playing = false;    // the open device takes samples (it was asked to play and has not drained a rest)
  int opens = 0, closes = 0, openDevices = 0, cuts = 0, plays = 0, rests = 0;
  std::vector<std::int16_t> played;     // every sample taken (and silence where none was ready), in order
  std::vector<Micros> pulledAtUs;       // when each block was taken
  std::vector<std::size_t> pullStarts;  // where each block starts in played
  std::vector<std::size_t> openedAt;    // played.size() at each successful open
};

class FakeDevice final : public AudioDevice {
 public:
  FakeDevice(std::shared_ptr<FakeSoundSystem> system, EventLoop& loop, int rateHz, SampleSource& source,
             const DeviceTimings& timings, std::function<void()> changed)
      : system_(std::move(system)),
        loop_(loop),
        source_(source),
        timings_(timings),
        changed_(std::move(changed)),
        block_(kPeriodSamples * system_->blockPeriods),
        blockUs_(block_ * kMicrosPerSecond / rateHz) {
    phase_ = system_->openFails || system_->absent ? Phase::Failed : Phase::Opening;
    // A look every few ms stands in for the sound system's answer.
    timer_ = loop_.timer(monotonicNowUs(), [this] { tick(); });
  }
  ~FakeDevice() override {
    loop_.remove(timer_);
    if (phase_ == Phase::Open) {
      ++system_->closes;
      --system_->openDevices;
    }
  }

  Phase phase() const override { return phase_; }
  std::string failure() const override { return "Connection refused"; }
  bool absent() const override { return system_->absent; }
  std::int64_t blockSamples() const override { return block_; }
  Take take(Micros nowUs) const override {
    if (phase_ != Phase::Open || !playing_) return Take::NotTaking;
    if (lastTakeUs_ < playAskedUs_) return Take::Starting;
    return nowUs - lastTakeUs_ <= timings_.notTakingUs + blockUs_ ? Take::Taking : Take::NotTaking;
  }
  std::optional<std::string> fault(Micros nowUs) const override {
    if (phase_ != Phase::Open) return std::nullopt;
    if (system_->lost) return std::string("the sound output was lost");
    if (playing_ && lastTakeUs_ >= playAskedUs_ && nowUs - lastTakeUs_ > timings_.stallUs)
      return std::string("the sound output stopped taking samples");
    if (playing_ && lastTakeUs_ < playAskedUs_ && nowUs - playAskedUs_ > timings_.startLimitUs)
      return std::string("the sound output did not start");
    return std::nullopt;
  }
  void play() override {
    ++system_->plays;
    if (!playing_) playAskedUs_ = monotonicNowUs();
    playing_ = true;
    resting_ = false;
  }
  // Like a corked stream: it takes what is left, then nothing.
  void rest() override {
    ++system_->rests;
    resting_ = true;
  }
  void cut() override { ++system_->cuts; }
  void queued() override {}
  Micros nextRoomUs(Micros nowUs) const override { return std::max(nowUs, lastTakeUs_ + blockUs_); }
  bool closeToRest() const override { return system_->closeToRest; }

 private:
  void tick() {
    const Micros nowUs = monotonicNowUs();
    if (phase_ == Phase::Opening) {
      if (system_->openHangs) return loop_.restart(timer_, nowUs + 2 * kMicrosPerMilli);
      phase_ = Phase::Open;
      ++system_->opens;
      ++system_->openDevices;
      system_->openedAt.push_back(system_->played.size());
      nextTakeUs_ = nowUs;
      changed_();
    }
    if (phase_ != Phase::Open) return;
    if (system_->lost) {
      changed_();
      return;
    }
    if (resting_ && source_.readySamples() == 0) playing_ = false;
    system_->playing = playing_;
    if (system_->pulling && playing_) {
      buffer_.assign(static_cast<std::size_t>(block_), 0);
      source_.take(buffer_);
      system_->pullStarts.push_back(system_->played.size());
      system_->played.insert(system_->played.end(), buffer_.begin(), buffer_.end());
      system_->pulledAtUs.push_back(nowUs);
      lastTakeUs_ = nowUs;
    }
    nextTakeUs_ = system_->flatOut ? nowUs : std::max(nextTakeUs_ + blockUs_, nowUs);
    loop_.restart(timer_, nextTakeUs_);
  }

  std::shared_ptr<FakeSoundSystem> system_;
  EventLoop& loop_;
  SampleSource& source_;
  DeviceTimings timings_;
  std::function<void()> changed_;
  std::int64_t block_;
  Micros blockUs_;
  EventLoop::Id timer_ = 0;
  Phase phase_;
  bool playing_ = false;
  bool resting_ = false;
  Micros playAskedUs_ = 0;
  Micros lastTakeUs_ = -1;
  Micros nextTakeUs_ = 0;
  std::vector<std::int16_t> buffer_;
};

class FakeOpener final : public AudioDeviceOpener {
 public:
  explicit FakeOpener(std::shared_ptr<FakeSoundSystem> system) : system_(std::move(system)) {}
  std::unique_ptr<AudioDevice> open(EventLoop& loop, int rateHz, SampleSource& source, const DeviceTimings& timings,
                                    std::function<void()> changed) override {
    system_->lost = false;
    return std::make_unique<FakeDevice>(system_, loop, rateHz, source, timings, std::move(changed));
  }

 private:
  std::shared_ptr<FakeSoundSystem> system_;
};

}  // namespace sfx::test
