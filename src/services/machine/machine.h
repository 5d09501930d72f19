#pragma once
// The reference machine: every operation is stamped with the virtual time at
// which it is made and then advances that time by its cost on an AT-class PC.
#include <cstdint>
#include <optional>

#include "services/dos/dos.h"
#include "services/machine/host.h"
#include "services/machine/random_generator.h"
#include "services/pc/text_screen.h"
#include "services/machine/trace.h"

namespace sfx {

struct OperationCost {
  static constexpr Micros kbhitUs = 100;
  static constexpr Micros randUs = 50;
  static constexpr Micros soundUs = 25;  // sound and nosound alike
};

class Machine final : public Backend {
 public:
  explicit Machine(Host& host, TraceSink* trace = nullptr, std::uint8_t startupAttr = 0x07);

  void clrscr() override;
  void textattr(std::uint8_t attr) override;
  void cprintf(std::string_view text) override;
  void int86(int interrupt, const REGS& in, REGS& out) override;
  void putStandardOutput(std::uint8_t byte) override;
  int getch() override;
  int kbhit() override;
  void sound(std::uint16_t hz) override;
  void nosound() override;
  void delay(std::uint16_t ms) override;
  std::int32_t time() override;
  void srand(std::uint32_t seed) override;
  int rand() override;

  Micros nowUs() const { return nowUs_; }
  const TextScreen& screen() const { return screen_; }
  std::optional<std::uint16_t> speakerDivisor() const { return divisor_; }
  RandomGenerator& generator() { return generator_; }

 private:
  void record(Op op, std::int64_t value);
  void advance(Micros us);
  void setSpeaker(std::optional<std::uint16_t> divisor);
  void screenChanged() { host_.screenChanged(screen_); }

  Host& host_;
  TraceSink* trace_;
  TextScreen screen_;
  RandomGenerator generator_;
  std::optional<std::uint16_t> divisor_;
  Micros nowUs_ = 0;
};

}  // namespace sfx
