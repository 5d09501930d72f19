/*
 * Forwards to the internal signal cleanup, so callers need not include its header.
 */
#include "services/files/temp_cleanup.h"

#include "services/files/internal/signal_cleanup.h"

namespace sfx {

void removeTemporariesOnSignals() { installSignalCleanup(); }

}  // namespace sfx
