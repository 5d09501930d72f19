/*
 * Owns the daemon through one process handle: start() replaces it, kill() drops it, stall() and
 * resume() signal it. The sink calls go through pactl instead, so they need a server that answers.
 */
#pragma once
// A PulseAudio server of a test's own, with one null sink ("speakers").
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "running_process.h"
#include "sound_server.h"

namespace sfx::test {

class PulseServer : public SoundServer {
 public:
  PulseServer();
  ~PulseServer() override;

  SoundServerKind kind() const override { return SoundServerKind::PulseAudio; }
  std::optional<std::string> start() override;
  void kill() override;
  void stall() override;
  void resume() override;
  bool suspendSink(bool suspended) override;
  bool unloadSink() override;
  bool loadSink() override;
  std::vector<std::string> clientEnv() const override;
  std::vector<std::string> sdlDriverEnv() const override { return {"SDL_AUDIODRIVER=pulseaudio"}; }
  std::optional<int> pinGraphQuantum(int) override { return std::nullopt; }
  double monitorGain() const override { return 1.0; }

 private:
  // Empty until start() and after kill(); stall() and resume() do nothing then.
  std::unique_ptr<RunningProcess> server_;
};

}  // namespace sfx::test
