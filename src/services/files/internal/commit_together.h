#pragma once
// Several prepared-to-be files put in place as one: see output_group.h.
#include <span>

#include "services/pc/result.h"

namespace sfx {

class TempFile;

// Every file is prepared (complete, synced, an in-place rewrite's old bytes
// kept) before any is placed; then all are placed with the ending signals
// held, looking for a waiting signal between them. On a failure or a signal,
// those placed are undone, last first, and the signal is taken on return.
Status commitTogether(std::span<TempFile* const> files);

}  // namespace sfx
