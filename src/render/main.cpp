// speakerfx-render: plays effects offline into sound files and call traces.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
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
#include "services/files/sound_file.h"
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

  if (events == &std::cout && !std::cout.flush()) return fail(Error{"cannot write the trace to standard output"});
  if (sound)
    if (auto committed = sound->commit(); !committed) return fail(committed.error());
  if (eventsFile)
    if (auto committed = eventsFile->commit(); !committed) return fail(committed.error());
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
  for (std::filesystem::path p = dir.lexically_normal(); !p.empty() && !std::filesystem::exists(p);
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
    return fail(Error{"cannot create '" + o.allDir + "': " + ec.message()});
  }
  if (!fs::is_directory(o.allDir)) return fail(Error{"cannot write into '" + o.allDir + "': not a folder"});

  // Every file is opened before anything is rendered, and all are put in
  // place only once all are complete.
  std::vector<SoundFile> sounds;
  for (std::size_t n = 0; n < kEffects.size(); ++n) {
    auto sound = openSound(o, allPathFor(o.allDir, kEffects[n], o.format), frames[n]);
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
  for (std::size_t n = 0; n < sounds.size(); ++n) {
    if (auto committed = sounds[n].commit(); !committed) {
      // All or nothing; only the regular files this run has just put there.
      for (std::size_t done = 0; done < n; ++done)
        if (fs::is_regular_file(fs::symlink_status(sounds[done].path(), ec))) fs::remove(sounds[done].path(), ec);
      sounds.clear();
      undoFolders();
      return fail(committed.error());
    }
  }
  return 0;
}

// --help and --version; a failure to write them (a full disk, a closed pipe) is said.
int print(const std::string& text) {
  std::cout << text << std::flush;
  if (std::cout) return 0;
  const int error = errno;
  return fail(Error{std::string("cannot write to standard output: ") + std::strerror(error != 0 ? error : EIO)});
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = parseRenderOptions(args);
  if (!parsed) return fail(parsed.error());
  const RenderOptions& o = parsed.value();
  removeTemporariesOnSignals();
  switch (o.mode) {
    case RenderMode::Help: return print(renderUsage());
    case RenderMode::Version: return print(std::string("speakerfx-render ") + SPEAKERFX_VERSION + "\n");
    case RenderMode::Effect: return renderOne(o);
    case RenderMode::Tone: return renderToneFile(o);
    case RenderMode::All: return renderAll(o);
  }
  return kErrorExit;
}

}  // namespace
}  // namespace sfx

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    return sfx::run(argc, argv);
  } catch (const std::exception& e) {
    return sfx::fail(sfx::Error{e.what()});
  }
}
