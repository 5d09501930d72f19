/*
 * Serves scripted keys from the front of a queue and looks at no other, so keys must be added in
 * time order.
 */
#include "services/machine/scripted_host.h"

#include <algorithm>

namespace sfx {

bool ScriptedHost::keyWaiting(Micros nowUs) { return !keys_.empty() && keys_.front().atUs <= nowUs; }

TakenKey ScriptedHost::takeKey(Micros nowUs) {
  if (keys_.empty()) throw ScriptEnded{};
  const ScriptedKey key = keys_.front();
  keys_.pop_front();
  // A key scripted for 500 µs is taken at 500 when asked for at 200, and at 900 when asked for at
  // 900.
  return {key.code, std::max(nowUs, key.atUs)};
}

void ScriptedHost::speakerChanged(Micros atUs, std::optional<std::uint16_t> divisor) {
  if (speaker_) speaker_(atUs, divisor);
}

}  // namespace sfx
