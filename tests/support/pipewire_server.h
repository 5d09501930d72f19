#pragma once
// A headless PipeWire of a test's own: pipewire, WirePlumber and
// pipewire-pulse on a private D-Bus session, with one null sink ("speakers")
// and no hardware. Clients reach it through its PulseAudio socket (as the
// program does) or through PipeWire's own (SDL's pipewire driver).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "running_process.h"
#include "sound_server.h"

namespace sfx::test {

class PipeWireServer : public SoundServer {
 public:
  PipeWireServer();
  ~PipeWireServer() override;

  SoundServerKind kind() const override { return SoundServerKind::PipeWire; }
  std::optional<std::string> start() override;
  void kill() override;
  void stall() override;
  void resume() override;
  bool suspendSink(bool suspended) override;
  bool unloadSink() override;
  bool loadSink() override;
  std::vector<std::string> clientEnv() const override;
  std::vector<std::string> sdlDriverEnv() const override { return {"SDL_AUDIODRIVER=pipewire"}; }
  std::optional<int> pinGraphQuantum(int samples) override;
  double monitorGain() const override { return 1.414; }

  // The packages a test of PipeWire needs that this machine lacks, by name; empty if none.
  static std::string missingPackages();

 private:
  std::unique_ptr<RunningProcess> run(const std::string& tool) const;
  std::optional<std::string> startSession();
  std::vector<std::string> serverEnv() const;

  std::unique_ptr<RunningProcess> dbus_, pipewire_, wireplumber_, pulse_;
};

}  // namespace sfx::test
