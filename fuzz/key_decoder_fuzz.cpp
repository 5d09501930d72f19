// Feeds arbitrary bytes to the key decoder, whole and in chunks, and checks
// that both give the same keys and that the output is always well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "services/keys/key_decoder.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::uint8_t> decodeWhole(std::span<const std::uint8_t> input) {
  sfx::KeyDecoder decoder;
  std::vector<std::uint8_t> codes;
  decoder.feed(input, codes);
  decoder.expire(codes);
  check(!decoder.pending());
  return codes;
}

// Chunk lengths 0..15 drawn from a small generator seeded by the first byte,
// so the fuzzer can steer where the splits fall.
std::vector<std::uint8_t> decodeInChunks(std::span<const std::uint8_t> input, std::uint8_t seed) {
  sfx::KeyDecoder decoder;
  std::vector<std::uint8_t> codes;
  std::uint32_t state = seed * 2654435761u + 1;
  std::size_t at = 0;
  while (at < input.size()) {
    state = state * 1664525u + 1013904223u;
    std::size_t length = std::min<std::size_t>((state >> 24) & 15, input.size() - at);
    decoder.feed(input.subspan(at, length), codes);
    at += length;
  }
  decoder.expire(codes);
  return codes;
}

// Every 0 starts a two-code key with a non-zero scan code, and a standalone
// Esc (27) only comes from an ESC that nothing followed in time but another ESC.
void checkWellFormed(std::span<const std::uint8_t> input, const std::vector<std::uint8_t>& codes) {
  std::size_t loneEscs = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == kEsc && (i + 1 == input.size() || input[i + 1] == kEsc)) ++loneEscs;
  }
  std::size_t escCodes = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 0) {
      check(i + 1 < codes.size() && codes[i + 1] != 0);
      ++i;
    } else if (codes[i] == kEsc) {
      ++escCodes;
    }
  }
  check(escCodes <= loneEscs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  const std::vector<std::uint8_t> whole = decodeWhole(input);
  check(decodeInChunks(input, seed) == whole);

  sfx::KeyDecoder oneByOne;
  std::vector<std::uint8_t> codes;
  for (std::uint8_t byte : input) oneByOne.feed(std::span(&byte, 1), codes);
  oneByOne.expire(codes);
  check(codes == whole);

  checkWellFormed(input, whole);
  return 0;
}
