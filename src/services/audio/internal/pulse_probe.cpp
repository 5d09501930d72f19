/*
 * Connects to the sound server with a throwaway libpulse main loop and asks it for its default
 * sink. One deadline covers both waits, first for the context to become ready and then for the
 * reply. Failing to set up or connect gives Absent, silence past the deadline gives Unusable, and
 * a reply decides by whether it names a sink.
 */
#include "services/audio/internal/pulse_probe.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <memory>

namespace sfx {

namespace {

constexpr auto kAnswerWithin = std::chrono::milliseconds(1000);

struct Probe {
  bool answered = false;
  bool hasOutput = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto& probe = *static_cast<Probe*>(userdata);
  probe.answered = true;
  // A null info still counts as an answer, but as one without an output.
  probe.hasOutput = info != nullptr && info->default_sink_name != nullptr && info->default_sink_name[0] != '\0';
}

}  // namespace

PulseServerLook lookAtPulseServer() {
  using State = PulseServerLook::State;
  const std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(pa_mainloop_new(), &pa_mainloop_free);
  if (!loop) return {};
  // Declared after the loop so that it is released before the loop it runs on.
  const std::unique_ptr<pa_context, void (*)(pa_context*)> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "speakerfx"), &pa_context_unref);
  if (!context) return {};
  // Without the no-autospawn flag, merely looking could start a server.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};

  const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
  // Clamped at zero because libpulse takes a negative timeout as waiting without limit.
  const auto timeLeftUs = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  };
  const auto iterate = [&] {
    if (pa_mainloop_prepare(loop.get(), timeLeftUs()) < 0) return false;
    if (pa_mainloop_poll(loop.get()) < 0) return false;
    return pa_mainloop_dispatch(loop.get()) >= 0;
  };

  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return {};  // no server there
    if (timeLeftUs() == 0 || !iterate()) {
      pa_context_disconnect(context.get());
      return {State::Unusable, "the sound server does not answer"};
    }
  }
  Probe probe;
  if (pa_operation* op = pa_context_get_server_info(context.get(), &onServerInfo, &probe)) {
    // The reply arrives inside iterate(), through onServerInfo, which sets answered.
    while (!probe.answered && timeLeftUs() > 0 && iterate()) {
    }
    pa_operation_unref(op);
  }
  pa_context_disconnect(context.get());
  if (!probe.answered) return {State::Unusable, "the sound server does not answer"};
  if (!probe.hasOutput) return {State::Unusable, "the sound server has no output device"};
  return {State::Usable, {}};
}

}  // namespace sfx
