#pragma once
// The nine effects in menu order: what the menu dispatches and what the
// renderer plays by name.
#include <array>
#include <optional>
#include <string_view>

#include "effects/effects.h"

namespace sfx {

enum class EffectKind {
  Looping,  // plays until a key, and consumes that key
  OneShot,  // plays once; a key cuts it short and stays waiting
};

struct Effect {
  const char* label;           // the menu text, 13 characters
  void (*routine)();
  EffectKind kind;
  std::string_view name;       // the renderer's name for it
};

inline constexpr std::array<Effect, 9> kEffects = {{
    {" Fried Egg   ", FryEgg, EffectKind::Looping, "fried-egg"},
    {" Low noise   ", LoNoise, EffectKind::Looping, "low-noise"},
    {" White Noise ", WhiteNoise, EffectKind::Looping, "white-noise"},
    {" Chopper     ", Chopper, EffectKind::Looping, "chopper"},
    {" Zombies     ", Zombies, EffectKind::Looping, "zombies"},
    {" Whoopie     ", Whoopie, EffectKind::OneShot, "whoopie"},
    {" Phone       ", Phone, EffectKind::Looping, "phone"},
    {" Crash       ", Crash, EffectKind::OneShot, "crash"},
    {" Jungle      ", Jungle, EffectKind::Looping, "jungle"},
}};

constexpr const Effect* findEffect(std::string_view name) {
  for (const Effect& e : kEffects)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace sfx
