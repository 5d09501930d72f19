/*
 * Picks figures out of the text that sound tools print, and finds processes through /proc. The two
 * block readers work alike: a heading line opens a new block, the lines after it fill it, and the
 * block is returned once the next heading or the end of the text closes it, provided it was the
 * one asked for. Numbers go through atof or atoi, so text that does not start with a number reads
 * as 0.
 */
#include "server_readings.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "read_file.h"

namespace sfx::test {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  // A view into the caller's text: the readers below reuse their line buffer, so whatever they
  // keep is copied into a string or number.
  return s;
}

// The "Key: value" (or "key = \"value\"") of a line, if it is that key's.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  // The separator must follow at once, so a key that merely begins a longer one does not match.
  std::string_view rest = line.substr(key.size());
  if (rest.starts_with(": ")) return rest.substr(2);
  // Drops the four characters before the value and the closing quote: ' = "256/48000"' has 14,
  // which leaves the 9 of 256/48000.
  if (rest.starts_with(" = \"") && rest.ends_with('"')) return rest.substr(4, rest.size() - 5);
  return std::nullopt;
}

// The stream's sample format ("s16le 1ch 48000Hz"): pactl gives it on the one
// line whose label begins with "Sample".
std::optional<std::string_view> sampleFormatOf(std::string_view line) {
  if (!line.starts_with("Sample ")) return std::nullopt;
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  return line.substr(colon + 2);
}

// The copy supplies the terminator atof needs; parsing stops at the unit, so "4021 usec" gives
// 4021.
double numberOf(std::string_view s) { return std::atof(std::string(s).c_str()); }

// Bytes a frame of "s16le 1ch 48000Hz"; 0 if it cannot tell.
double bytesPerMs(std::string_view spec) {
  std::istringstream fields{std::string(spec)};
  std::string format, channels, rate;
  if (!(fields >> format >> channels >> rate)) return 0;
  // s24-32 before s24: the longer name first.
  constexpr std::pair<std::string_view, int> kSizes[] = {{"s16", 2},   {"s24-32", 4}, {"s24", 3},
                                                         {"s32", 4},   {"float32", 4}, {"u8", 1}};
  int bytes = 0;
  for (const auto& [prefix, size] : kSizes)
    if (format.starts_with(prefix)) {
      bytes = size;
      break;
    }
  // For "s16le 1ch 48000Hz" this is 2 * 1 * 48000 / 1000 = 96. A format not in the table leaves
  // bytes at 0, and so the result.
  return bytes * std::atof(channels.c_str()) * std::atof(rate.c_str()) / 1000.0;
}

}  // namespace

std::optional<StreamReading> streamReading(std::string_view text, std::string_view binary) {
  // One block per stream, from "Sink Input #N" on.
  std::optional<StreamReading> current;
  // Known only once the binary's line turns up, which may be after the figures, so every block is
  // filled first and judged at its end.
  bool ours = false;
  double perMs = 0, tlength = 0, minreq = 0, prebuf = 0;
  // The buffer attributes are in bytes and are converted only here, so the order of the lines does
  // not matter: 9600 bytes at 96 per ms are 100 ms. Without a known format the three fields keep
  // their defaults.
  const auto done = [&] {
    if (perMs > 0) {
      current->tlengthMs = tlength / perMs;
      current->minreqMs = minreq / perMs;
      current->prebufMs = prebuf / perMs;
    }
    return current;
  };
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trimmed(raw);
    if (line.starts_with("Sink Input #")) {
      // The first matching stream wins; later ones are not looked at.
      if (current && ours) return done();
      current = StreamReading{};
      ours = false;
      perMs = tlength = minreq = prebuf = 0;
      continue;
    }
    if (!current) continue;
    if (const auto v = valueOf(line, "application.process.binary")) ours = *v == binary;
    if (const auto v = sampleFormatOf(line)) perMs = bytesPerMs(*v);
    if (const auto v = valueOf(line, "Buffer Latency")) current->bufferLatencyMs = numberOf(*v) / 1000.0;
    if (const auto v = valueOf(line, "Sink Latency")) current->sinkLatencyMs = numberOf(*v) / 1000.0;
    if (const auto v = valueOf(line, "node.latency")) current->nodeLatency = std::string(*v);
    if (const auto v = valueOf(line, "pulse.attr.tlength")) tlength = numberOf(*v);
    if (const auto v = valueOf(line, "pulse.attr.minreq")) minreq = numberOf(*v);
    if (const auto v = valueOf(line, "pulse.attr.prebuf")) prebuf = numberOf(*v);
  }
  // No heading follows the last block, so it is checked here.
  if (current && ours) return done();
  return std::nullopt;
}

std::optional<SinkReading> sinkReading(std::string_view text, std::string_view sink) {
  // One block per sink, from "Sink #N" on; its fields are "Key: value" lines.
  std::optional<SinkReading> current;
  bool named = false;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trimmed(raw);
    if (line.starts_with("Sink #")) {
      if (current && named) return current;
      current = SinkReading{};
      named = false;
      continue;
    }
    if (!current) continue;
    if (line.starts_with("State: ")) current->state = std::string(line.substr(7));
    // The whole name must match: "speakers.monitor" is not "speakers".
    if (line.starts_with("Name: ")) named = line.substr(6) == sink;
    if (line.starts_with("Latency: ")) {
      // "Latency: 4021 usec, configured 4000 usec"
      const std::string value(line.substr(9));
      // atof stops at "usec", so the example gives 4.021 here and 4.0 below, where 11 is the
      // length of "configured ".
      current->latencyMs = std::atof(value.c_str()) / 1000.0;
      if (const std::size_t at = value.find("configured "); at != std::string::npos)
        current->configuredMs = std::atof(value.c_str() + at + 11) / 1000.0;
    }
  }
  if (current && named) return current;
  return std::nullopt;
}

std::optional<int> driverQuantum(const std::vector<std::string>& rows, std::string_view node) {
  // The leading space makes the name match as a whole word: "my-speakers" does not count as
  // "speakers".
  const std::string named = " " + std::string(node), follower = "+ " + std::string(node);
  for (const std::string& row : rows) {
    std::istringstream fields(row);
    std::string state, id, quantum;
    // Skips rows too short to hold three fields and those not in state R, a header row among them.
    if (!(fields >> state >> id >> quantum) || state != "R") continue;
    // A node the driver runs is shown as "+ name" under it.
    const std::string_view line = trimmed(row);
    if (!line.ends_with(named) || line.ends_with(follower)) continue;
    // A quantum of 0 is passed over, and the search goes on with the next row.
    if (const int q = std::atoi(quantum.c_str()); q > 0) return q;
  }
  return std::nullopt;
}

std::vector<pid_t> processesWith(const std::vector<std::string>& names, const std::string& envEntry) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    // Entries that are not processes, such as "self", read as 0.
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    std::string comm = readFile(dir + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The kernel cuts comm to 15 characters, so longer names must be given in that cut form.
    if (std::find(names.begin(), names.end(), comm) == names.end()) continue;
    const std::string environ = readFile(dir + "/environ");
    std::size_t at = 0;
    // Entries end in a zero byte and are compared whole, so "A=1" does not match "A=10". An
    // unreadable environ is empty and matches nothing.
    for (std::size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
      if (std::string_view(environ).substr(at, end - at) == envEntry) {
        pids.push_back(pid);
        break;
      }
  }
  ::closedir(proc);
  // readdir promises no order; sorting makes two results comparable.
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace sfx::test
