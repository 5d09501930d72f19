#pragma once
// The outputs of one run, committed together, so that nothing of the user's
// is lost: each is completed and synced before any existing file is touched,
// then all are put in place with SIGINT, SIGTERM, SIGHUP and SIGPIPE held.
// On any failure, or such a signal meanwhile, every one already put in place
// is put back: each target holds either its new content or exactly its old
// one, and the signal then ends the program. A stream (a pipe, a device,
// standard output) cannot be taken back: it is written as the run goes, and
// its failure fails the group before any file is touched.
#include <variant>
#include <vector>

#include "services/pc/result.h"

namespace sfx {

class AtomicTextFile;
class SoundFile;

class OutputGroup {
 public:
  void add(SoundFile& sound) { outputs_.emplace_back(&sound); }
  void add(AtomicTextFile& text) { outputs_.emplace_back(&text); }
  // The first failure, in the order added; a second commit fails.
  Status commit();

 private:
  std::vector<std::variant<SoundFile*, AtomicTextFile*>> outputs_;
};

}  // namespace sfx
