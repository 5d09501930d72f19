// speakerfx-render: plays effects offline into WAV files and call traces.
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "render/render_effect.h"
#include "render/render_options.h"
#include "services/files/atomic_text_file.h"
#include "services/files/wav_stream.h"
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

SampleSink sinkInto(WavStream& wav) {
  return [&wav](std::span<const std::int16_t> samples) { wav.append(samples); };
}

int renderOne(const RenderOptions& o) {
  std::optional<WavStream> wav;
  if (o.wavPath) {
    auto created = WavStream::create(*o.wavPath, o.sampleRateHz);
    if (!created) return fail(created.error());
    wav.emplace(std::move(created.value()));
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
  const RenderRequest request{o.sampleRateHz, clockSeconds(o), o.keyAtUs, o.voice};
  const SampleSink sink = wav ? sinkInto(*wav) : SampleSink{};
  renderEffect(*o.effect, request, trace ? &*trace : nullptr, wav ? &sink : nullptr);

  if (events == &std::cout && !std::cout.flush()) return fail(Error{"cannot write the trace to standard output"});
  if (wav)
    if (auto committed = wav->commit(); !committed) return fail(committed.error());
  if (eventsFile)
    if (auto committed = eventsFile->commit(); !committed) return fail(committed.error());
  return 0;
}

int renderToneFile(const RenderOptions& o) {
  auto created = WavStream::create(*o.wavPath, o.sampleRateHz);
  if (!created) return fail(created.error());
  WavStream& wav = created.value();
  renderTone(o.toneHz, o.toneUs, o.sampleRateHz, sinkInto(wav), o.voice);
  if (auto committed = wav.commit(); !committed) return fail(committed.error());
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

  // Every file is opened before anything is rendered, and all are renamed
  // into place only once all are complete.
  std::vector<WavStream> wavs;
  for (const Effect& effect : kEffects) {
    auto stream = WavStream::create(allPathFor(o.allDir, effect), o.sampleRateHz);
    if (!stream) {
      wavs.clear();
      undoFolders();
      return fail(stream.error());
    }
    wavs.push_back(std::move(stream.value()));
  }

  const RenderRequest request{o.sampleRateHz, clockSeconds(o), o.keyAtUs, o.voice};
  for (std::size_t n = 0; n < kEffects.size(); ++n) {
    const SampleSink sink = sinkInto(wavs[n]);
    renderEffect(kEffects[n], request, nullptr, &sink);
  }
  for (std::size_t n = 0; n < wavs.size(); ++n) {
    if (auto committed = wavs[n].commit(); !committed) {
      // All or nothing; only the regular files this run has just put there.
      for (std::size_t done = 0; done < n; ++done)
        if (fs::is_regular_file(fs::symlink_status(wavs[done].path(), ec))) fs::remove(wavs[done].path(), ec);
      wavs.clear();
      undoFolders();
      return fail(committed.error());
    }
  }
  return 0;
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = parseRenderOptions(args);
  if (!parsed) return fail(parsed.error());
  const RenderOptions& o = parsed.value();
  switch (o.mode) {
    case RenderMode::Help:
      std::cout << renderUsage();
      return std::cout.flush() ? 0 : kErrorExit;
    case RenderMode::Version:
      std::cout << "speakerfx-render " << SPEAKERFX_VERSION << '\n';
      return std::cout.flush() ? 0 : kErrorExit;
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
