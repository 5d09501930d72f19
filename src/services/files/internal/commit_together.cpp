#include "services/files/internal/commit_together.h"

#include <algorithm>
#include <vector>

#include "services/files/internal/signal_cleanup.h"
#include "services/files/internal/temp_file.h"

namespace sfx {

Status commitTogether(std::span<TempFile* const> files) {
  // In-place rewrites last, by the file they lock: two runs that rewrite the
  // same two files take their locks in the same order.
  std::vector<TempFile*> order(files.begin(), files.end());
  std::stable_sort(order.begin(), order.end(), [](const TempFile* a, const TempFile* b) {
    const auto keyA = a->lockKey(), keyB = b->lockKey();
    return keyB && (!keyA || *keyA < *keyB);
  });
  for (TempFile* file : order)
    if (Status prepared = file->prepare(); !prepared) return prepared;

  const SignalHold hold;  // declared first: its end, after the undoing, takes a signal that came
  std::size_t placed = 0;
  Status outcome;
  // A signal that comes before the last is in place undoes them all.
  for (TempFile* file : files) {
    if (hold.pending()) outcome = Error{"interrupted"};
    if (outcome) outcome = file->place(hold);  // one that fails puts itself back
    if (!outcome) break;
    ++placed;
  }
  if (outcome && hold.pending()) outcome = Error{"interrupted"};
  if (outcome) {
    for (TempFile* file : files) file->settle();
    for (TempFile* file : files)
      if (file->error()) return *file->error();
    return {};
  }
  while (placed > 0) files[--placed]->undo();
  for (TempFile* file : files)
    if (file->error()) return *file->error();  // an old file that could not be put back comes first
  return outcome;
}

}  // namespace sfx
