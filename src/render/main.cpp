// speakerfx-render: plays effects offline into sound files and call traces.
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "render/progress_meter.h"
#include "render/render_effect.h"
#include "render/render_length.h"
#include "render/render_options.h"
#include "services/files/atomic_text_file.h"
#include "services/files/output_group.h"
#include "services/files/same_file.h"
#include "services/files/sound_file.h"
#include "services/files/standard_streams.h"
#include "services/files/temp_cleanup.h"
#include "version.h"

namespace sfx {
namespace {

constexpr int kErrorExit = 2;

// Every failure ends here: one line on standard error, and the error status.
int fail(const Error& error) {
  std::cerr << "speakerfx-render: " << error.message << '\n';
  return kErrorExit;
}

std::int32_t clockSeconds(const RenderOptions& o) {
  if (o.seed) return *o.seed;
  return static_cast<std::int32_t>(std::time(nullptr));
}

RenderRequest requestFor(const RenderOptions& o) {
  return RenderRequest{o.sampleRateHz, clockSeconds(o), o.keyAtUs, o.voice};
}

// A progress bar only where someone watches it.
void startMeter(std::optional<ProgressMeter>& meter, const RenderOptions& o, std::uint64_t totalFrames) {
  if (!o.quiet && ::isatty(STDERR_FILENO) == 1) meter.emplace(totalFrames, o.sampleRateHz, std::cerr);
}

// A looping effect lasts at least until its key: too long for the format is
// said before the length pass, which can take a while for a day of sound.
Status fitsFromTheKey(const RenderOptions& o, const Effect& effect) {
  const auto keyUs = keyTimeFor(effect, o.keyAtUs);
  if (!keyUs || effect.kind != EffectKind::Looping) return {};
  return fitsFormat(samplesUntil(*keyUs, o.sampleRateHz), o.format, o.bits, o.sampleRateHz);
}

// Checks the length against the format, then opens the file (or standard output).
Result<SoundFile> openSound(const RenderOptions& o, const std::string& path, std::uint64_t frames) {
  if (Status fits = fitsFormat(frames, o.format, o.bits, o.sampleRateHz); !fits) return fits.error();
  const SoundSpec spec{o.format, o.bits, o.sampleRateHz, frames};
  return path == "-" ? SoundFile::toStandardOutput(spec) : SoundFile::create(path, spec);
}

SampleSink sinkInto(SoundFile& sound, std::optional<ProgressMeter>& meter) {
  return [&sound, &meter](std::span<const std::int16_t> samples) {
    sound.append(samples);
    if (meter) meter->advance(samples.size());
  };
}

int renderOne(const RenderOptions& o) {
  const RenderRequest request = requestFor(o);
  std::optional<SoundFile> sound;
  std::uint64_t frames = 0;
  if (o.soundPath) {
    if (Status fits = fitsFromTheKey(o, *o.effect); !fits) return fail(fits.error());
    frames = effectSamples(*o.effect, request);
    auto created = openSound(o, *o.soundPath, frames);
    if (!created) return fail(created.error());
    sound.emplace(std::move(created.value()));
  }
  std::optional<AtomicTextFile> eventsFile;
  std::ostream* events = nullptr;
  if (o.eventsPath == "-") {
    events = &std::cout;
  } else if (o.eventsPath) {
    auto created = AtomicTextFile::create(*o.eventsPath);
    if (!created) return fail(created.error());
    eventsFile.emplace(std::move(created.value()));
    events = &eventsFile->stream();
  }

  std::optional<TraceWriter> trace;
  if (events != nullptr) trace.emplace(*events);
  std::optional<ProgressMeter> meter;
  if (sound) startMeter(meter, o, frames);
  const SampleSink sink = sound ? sinkInto(*sound, meter) : SampleSink{};
  renderEffect(*o.effect, request, trace ? &*trace : nullptr, sound ? &sink : nullptr);
  meter.reset();

  // Standard output cannot be taken back: its failure is known before any file is touched.
  if (events == &std::cout && !std::cout.flush()) return fail(Error{"cannot write the trace to standard output"});
  OutputGroup outputs;
  if (sound) outputs.add(*sound);
  if (eventsFile) outputs.add(*eventsFile);
  if (Status committed = outputs.commit(); !committed) return fail(committed.error());
  return 0;
}

int renderToneFile(const RenderOptions& o) {
  const std::uint64_t frames = samplesUntil(o.toneUs, o.sampleRateHz);
  auto created = openSound(o, *o.soundPath, frames);
  if (!created) return fail(created.error());
  SoundFile& sound = created.value();
  std::optional<ProgressMeter> meter;
  startMeter(meter, o, frames);
  renderTone(o.toneHz, o.toneUs, o.sampleRateHz, sinkInto(sound, meter), o.voice);
  meter.reset();
  if (auto committed = sound.commit(); !committed) return fail(committed.error());
  return 0;
}

// The folders that creating `dir` adds, outermost first, so a failed run can take them away again.
std::vector<std::filesystem::path> missingFolders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = dir.lexically_normal();
       !p.empty() && std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found;
       p = p.parent_path()) {
    missing.insert(missing.begin(), p);
    if (p == p.parent_path()) break;
  }
  return missing;
}

int renderAll(const RenderOptions& o) {
  namespace fs = std::filesystem;
  const RenderRequest request = requestFor(o);
  std::vector<std::uint64_t> frames;
  std::uint64_t totalFrames = 0;
  for (const Effect& effect : kEffects)
    if (Status fits = fitsFromTheKey(o, effect); !fits)
      return fail(Error{std::string(effect.name) + ": " + fits.error().message});
  for (const Effect& effect : kEffects) {
    frames.push_back(effectSamples(effect, request));
    totalFrames += frames.back();
    if (Status fits = fitsFormat(frames.back(), o.format, o.bits, o.sampleRateHz); !fits)
      return fail(Error{std::string(effect.name) + ": " + fits.error().message});
  }

  std::error_code ec;
  const std::vector<fs::path> created = missingFolders(o.allDir);
  // Removes only folders still empty, innermost first.
  auto undoFolders = [&created] {
    std::error_code ignored;
    for (auto it = created.rbegin(); it != created.rend(); ++it) fs::remove(*it, ignored);
  };
  fs::create_directories(o.allDir, ec);
  if (ec) {
    undoFolders();
    return fail(Error{"cannot create " + sfx::quoted(o.allDir) + ": " + std::strerror(ec.value())});
  }
  if (!fs::is_directory(o.allDir, ec))
    return fail(Error{"cannot write into " + sfx::quoted(o.allDir) + ": not a folder"});

  std::vector<std::string> paths;
  for (const Effect& effect : kEffects) paths.push_back(allPathFor(o.allDir, effect, o.format));
  for (std::size_t a = 0; a < paths.size(); ++a)
    for (std::size_t b = a + 1; b < paths.size(); ++b)
      if (sameFile(paths[a], paths[b]))
        return fail(Error{sfx::quoted(paths[a]) + " and " + sfx::quoted(paths[b]) + " name the same file"});

  // Every file is opened before anything is rendered, and all are put in
  // place only once all are complete.
  std::vector<SoundFile> sounds;
  for (std::size_t n = 0; n < kEffects.size(); ++n) {
    auto sound = openSound(o, paths[n], frames[n]);
    if (!sound) {
      sounds.clear();
      undoFolders();
      return fail(sound.error());
    }
    sounds.push_back(std::move(sound.value()));
  }

  std::optional<ProgressMeter> meter;
  startMeter(meter, o, totalFrames);
  for (std::size_t n = 0; n < kEffects.size(); ++n) {
    const SampleSink sink = sinkInto(sounds[n], meter);
    renderEffect(kEffects[n], request, nullptr, &sink);
  }
  meter.reset();
  OutputGroup outputs;
  for (SoundFile& sound : sounds) outputs.add(sound);
  if (Status committed = outputs.commit(); !committed) {
    sounds.clear();
    undoFolders();
    return fail(committed.error());
  }
  return 0;
}

// --help and --version; a failure to write them (a full disk, a closed pipe) is said.
int print(const std::string& text, const ClosedStandardStreams& closed) {
  if (closed.output) return fail(Error{kStandardOutputClosed});
  std::cout << text << std::flush;
  if (std::cout) return 0;
  const int error = errno;
  return fail(Error{std::string("cannot write to standard output: ") + std::strerror(error != 0 ? error : EIO)});
}

// Checks that need the files themselves, before anything is written.
Status checkOutputs(const RenderOptions& o, const ClosedStandardStreams& closed) {
  if (closed.output && (o.soundPath == "-" || o.eventsPath == "-")) return Error{kStandardOutputClosed};
  if (o.soundPath && o.eventsPath && sameFile(*o.soundPath, *o.eventsPath))
    return Error{"'-o' and '--events' name the same file " +
                 sfx::quoted(*o.soundPath == "-" ? *o.eventsPath : *o.soundPath)};
  return {};
}

int run(int argc, char** argv, const ClosedStandardStreams& closed) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = parseRenderOptions(args);
  if (!parsed) return fail(parsed.error());
  const RenderOptions& o = parsed.value();
  if (Status checked = checkOutputs(o, closed); !checked) return fail(checked.error());
  removeTemporariesOnSignals();
  switch (o.mode) {
    case RenderMode::Help: return print(renderUsage(), closed);
    case RenderMode::Version: return print(std::string("speakerfx-render ") + SPEAKERFX_VERSION + "\n", closed);
    case RenderMode::Effect: return renderOne(o);
    case RenderMode::Tone: return renderToneFile(o);
    case RenderMode::All: return renderAll(o);
  }
  return kErrorExit;
}

}  // namespace
}  // namespace sfx

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard error would lend its number to an output.
  const sfx::ClosedStandardStreams closed = sfx::occupyClosedStandardStreams();
  std::ios::sync_with_stdio(false);
  try {
    return sfx::run(argc, argv, closed);
  } catch (const std::bad_alloc&) {
    return sfx::fail(sfx::Error{"out of memory"});
  } catch (const std::exception&) {
    // A library's own words would not say what the user can do about it.
    return sfx::fail(sfx::Error{"unexpected failure"});
  }
}
