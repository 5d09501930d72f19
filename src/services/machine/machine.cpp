/*
 * Carries out each operation against the host, the text screen and the random generator, all on
 * one virtual clock. Traced operations are recorded before the clock moves, so an event bears the
 * time at which the call was made. Screen operations, time and srand cost no virtual time and
 * leave the clock alone.
 */
#include "services/machine/machine.h"

#include "services/pc/timer.h"

namespace sfx {

namespace {
constexpr int kVideoInterrupt = 0x10;
constexpr std::uint8_t kSetCursorPosition = 2;
}  // namespace

Machine::Machine(Host& host, TraceSink* trace, std::uint8_t startupAttr)
    : host_(host), trace_(trace), screen_(startupAttr) {}

void Machine::record(Op op, std::int64_t value) {
  if (trace_ != nullptr) trace_->record(TraceEvent{nowUs_, op, value});
}

void Machine::advance(Micros us) {
  nowUs_ += us;
  host_.timePassed(nowUs_);
}

void Machine::clrscr() {
  screen_.clear();
  screenChanged();
}

void Machine::textattr(std::uint8_t attr) { screen_.setAttribute(attr); }

void Machine::cprintf(std::string_view text) {
  screen_.write(text);
  screenChanged();
}

void Machine::int86(int interrupt, const REGS& in, REGS& out) {
  const REGS request = in;  // in and out may be the same block
  // Cursor placement is the one request acted on; for any other, out simply becomes a copy of in.
  if (interrupt == kVideoInterrupt && request.h.ah == kSetCursorPosition) {
    screen_.setCursor(request.h.dl, request.h.dh);
    screenChanged();
  }
  out = request;
}

void Machine::putStandardOutput(std::uint8_t byte) {
  if (host_.standardOutputIsScreen()) {
    screen_.putKeepingAttribute(byte);
    screenChanged();
  } else {
    host_.writeStandardOutput(byte);
  }
}

int Machine::getch() {
  const TakenKey key = host_.takeKey(nowUs_);
  record(Op::Getch, key.code);  // stamped when it was asked for
  // Set directly, not through advance(), so the host's timePassed hears of the jump only with the
  // next operation that costs time.
  nowUs_ = key.atUs;
  return key.code;
}

int Machine::kbhit() {
  const int waiting = host_.keyWaiting(nowUs_) ? 1 : 0;
  record(Op::Kbhit, waiting);
  advance(OperationCost::kbhitUs);
  return waiting;
}

void Machine::setSpeaker(std::optional<std::uint16_t> divisor) {
  // Frequencies that share a divisor make no second change: 40000 and 40001 Hz both give 29.
  if (divisor == divisor_) return;
  divisor_ = divisor;
  host_.speakerChanged(nowUs_, divisor_);
}

void Machine::sound(std::uint16_t hz) {
  record(Op::Sound, hz);
  // 440 Hz gives 1193181 / 440 = 2711. At 18 Hz or less there is no divisor and the speaker stays
  // as it was, yet the call is still traced and charged.
  if (const auto divisor = pitDivisorFor(hz)) setSpeaker(divisor);
  advance(OperationCost::soundUs);
}

void Machine::nosound() {
  record(Op::Nosound, 0);
  setSpeaker(std::nullopt);
  advance(OperationCost::soundUs);
}

void Machine::delay(std::uint16_t ms) {
  record(Op::Delay, ms);
  advance(Micros{ms} * kMicrosPerMilli);
}

std::int32_t Machine::time() {
  const std::int32_t seconds = host_.secondsSince1970();
  record(Op::Time, seconds);
  return seconds;
}

void Machine::srand(std::uint32_t seed) {
  record(Op::Srand, seed);
  generator_.seed(seed);
}

int Machine::rand() {
  const int value = generator_.next();
  record(Op::Rand, value);
  advance(OperationCost::randUs);
  return value;
}

}  // namespace sfx
