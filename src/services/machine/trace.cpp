/*
 * Formats trace events as lines of text.
 */
#include "services/machine/trace.h"

#include <array>
#include <ostream>

namespace sfx {

std::string_view opName(Op op) {
  // Indexed by the enumerator's value, so the names must keep the order of Op.
  static constexpr std::array<std::string_view, 8> kNames = {
      "time", "srand", "rand", "kbhit", "sound", "nosound", "delay", "getch"};
  return kNames[static_cast<std::size_t>(op)];
}

void writeTraceLine(std::ostream& out, const TraceEvent& e) {
  out << e.atUs << '\t' << opName(e.op) << '\t';
  // The dash keeps the third column filled where the event's value means nothing.
  if (e.op == Op::Nosound)
    out << '-';
  else
    out << e.value;
  out << '\n';
}

void TraceWriter::record(const TraceEvent& event) { writeTraceLine(out_, event); }

}  // namespace sfx
