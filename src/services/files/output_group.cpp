/*
 * Completes the outputs in the order added, returning at the first recorded error, before
 * commitTogether gets the whole list.
 */
#include "services/files/output_group.h"

#include "services/files/atomic_text_file.h"
#include "services/files/internal/commit_together.h"
#include "services/files/internal/temp_file.h"
#include "services/files/sound_file.h"

namespace sfx {

Status OutputGroup::commit() {
  std::vector<TempFile*> files;
  for (const auto& output : outputs_) {
    TempFile* file = std::visit([](auto* o) { return &o->complete(); }, output);
    if (file->error()) return *file->error();
    files.push_back(file);
  }
  if (Status committed = commitTogether(files); !committed) return committed;
  // Reached only after a successful commitTogether; text outputs have no announced length and are
  // passed over.
  for (const auto& output : outputs_)
    if (const auto* sound = std::get_if<SoundFile*>(&output))
      if (Status true_ = (*sound)->checkAnnouncedLength(); !true_) return true_;
  return {};
}

}  // namespace sfx
