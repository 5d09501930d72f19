/*
 * Folds the audio report into clauses joined by "; ", or into nothing when no clause comes up.
 * Without any sound there is at most one clause for the failure; once there was sound, a late
 * start and the losses add one each.
 */
#include "services/live/internal/audio_exit_line.h"

#include <cstdio>
#include <vector>

namespace sfx {

namespace {

std::string secondsOf(Micros us) {
  char text[32];
  // The cast comes before the division so that the tenths survive: 2500000 us gives "2.5 s".
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(us) / kMicrosPerSecond);
  return text;
}

}  // namespace

std::optional<std::string> audioExitLine(const AudioReport& r) {
  std::vector<std::string> parts;
  if (!r.everHadSound) {
    if (r.failureReason.empty()) return std::nullopt;  // still opening at the end, and not hung
    parts.push_back("no audio output (" + r.failureReason + ")");
  } else {
    if (!r.startFailure.empty())
      parts.push_back("no audio output until " + secondsOf(r.firstSoundAtUs) + " (" + r.startFailure + ")");
    if (r.losses > 0) {
      std::string lost = "audio output lost at " + secondsOf(r.firstLossAtUs) + " (" + r.firstLossReason + ")";
      // The time and reason above belong to the first loss, the return below to the latest.
      if (r.losses > 1) lost += ", " + std::to_string(r.losses) + " times in all";
      if (r.back)
        lost += r.losses > 1 ? ", last back at " + secondsOf(r.backAtUs) : ", back at " + secondsOf(r.backAtUs);
      else
        lost += ", not back (" + r.failureReason + ")";
      parts.push_back(lost);
    }
  }
  // Tested before the silent effects are added, so that flag alone never produces a line.
  if (parts.empty()) return std::nullopt;
  if (r.silentEffects) parts.push_back("effects were silent");
  std::string line = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) line += "; " + parts[i];
  return line;
}

}  // namespace sfx
