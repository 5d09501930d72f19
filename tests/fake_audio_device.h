#pragma once
// A sound device for tests that does as it is told: it pulls one block (a
// period, or a few) per block of real time on a thread of its own, and can be
// made to hang in open or close, fail to open, stop pulling, or die.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "services/audio/internal/audio_device.h"
#include "services/audio/internal/silent_audio_device.h"

namespace sfx::test {

// What the fake sound system does, and what it was given; shared by opener and devices.
struct FakeSoundSystem {
  std::mutex mutex;
  std::condition_variable changed;
  bool openHangs = false;   // open waits until this is false again
  bool closeHangs = false;
  bool openFails = false;
  bool pulling = true;      // false: the device stops taking samples
  bool lost = false;        // the device reports itself gone
  bool fadesHandedOn = false;  // the device fades out what it has played itself, when asked
  int blockPeriods = 1;        // a device opened now takes this many periods at once
  int fadesAsked = 0;
  int opens = 0, closes = 0, openDevices = 0;
  std::vector<std::int16_t> played;        // every sample pulled, in order
  std::vector<Micros> pulledAtUs;          // when each block was pulled
  std::vector<std::size_t> pullStarts;     // where each block starts in played
  std::vector<std::size_t> openedAt;       // played.size() at each successful open

  template <typename F>
  void set(F change) {
    std::lock_guard lock(mutex);
    change(*this);
    changed.notify_all();
  }
  template <typename P>
  bool waitUntil(P pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return pred(*this); });
  }
};

class FakeDevice final : public AudioDevice {
 public:
  FakeDevice(std::shared_ptr<FakeSoundSystem> system, int rateHz, int period, std::shared_ptr<SampleSource> source)
      : system_(std::move(system)), block_(period * system_->blockPeriods) {
    thread_ = std::thread([this, rateHz, source] {
      const auto periodTime = std::chrono::microseconds(block_ * kMicrosPerSecond / rateHz);
      auto next = std::chrono::steady_clock::now();
      std::vector<std::int16_t> buffer(static_cast<std::size_t>(block_));
      std::unique_lock lock(system_->mutex);
      while (!stop_) {
        system_->changed.wait_until(lock, next, [&] { return stop_; });
        if (stop_) break;
        next += periodTime;
        if (!system_->pulling || system_->lost) continue;
        // Pulled and recorded in one step: a pull wakes the program, which may
        // look at what was played at once.
        source->pull(buffer);
        system_->pullStarts.push_back(system_->played.size());
        system_->played.insert(system_->played.end(), buffer.begin(), buffer.end());
        system_->pulledAtUs.push_back(monotonicNowUs());
        system_->changed.notify_all();
      }
    });
  }
  ~FakeDevice() override {
    std::unique_lock lock(system_->mutex);
    stop_ = true;
    system_->changed.notify_all();
    lock.unlock();
    thread_.join();
    lock.lock();
    system_->changed.wait(lock, [&] { return !system_->closeHangs; });
    ++system_->closes;
    --system_->openDevices;
    system_->changed.notify_all();
  }
  std::int64_t periodSamples() const override { return block_; }
  void fadeOutHandedOn(const std::function<void()>& taken) override {
    std::lock_guard lock(system_->mutex);
    ++system_->fadesAsked;
    if (system_->fadesHandedOn) taken();
  }
  bool lost() override {
    std::lock_guard lock(system_->mutex);
    return system_->lost;
  }

 private:
  std::shared_ptr<FakeSoundSystem> system_;
  int block_;  // what it takes at once
  bool stop_ = false;  // guarded by the system's mutex
  std::thread thread_;
};

class FakeOpener final : public AudioDeviceOpener {
 public:
  explicit FakeOpener(std::shared_ptr<FakeSoundSystem> system) : system_(std::move(system)) {}
  Result<std::unique_ptr<AudioDevice>> open(int rateHz, int period, std::shared_ptr<SampleSource> source) override {
    std::unique_lock lock(system_->mutex);
    system_->changed.wait(lock, [&] { return !system_->openHangs; });
    if (system_->openFails) return Error{"Connection refused"};
    ++system_->opens;
    ++system_->openDevices;
    system_->lost = false;
    system_->openedAt.push_back(system_->played.size());
    lock.unlock();
    return std::unique_ptr<AudioDevice>(std::make_unique<FakeDevice>(system_, rateHz, period, std::move(source)));
  }

 private:
  std::shared_ptr<FakeSoundSystem> system_;
};

}  // namespace sfx::test
