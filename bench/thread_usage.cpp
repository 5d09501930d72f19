/*
 * Measures how much CPU time processes use and how often their threads switch, from the counters
 * in /proc. countUsage takes a snapshot of running totals for each thread; usageBetween subtracts
 * an earlier snapshot from a later one and divides by the time between them. cpuPercentOf and
 * threadWakeups then sum or print those rates.
 */
#include "thread_usage.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "read_file.h"

namespace speakerfx_bench {

namespace {

std::int64_t statusField(const std::string& status, const std::string& key) {
  // The leading newline makes the match a whole key: without it, voluntary_ctxt_switches would
  // also be found inside nonvoluntary_ctxt_switches. A missing key counts as 0.
  const std::size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  return std::atoll(status.c_str() + at + key.size() + 2);
}

std::string commOf(const std::string& dir) {
  std::string name = sfx::test::readFile(dir + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::int64_t cpuNsOf(const std::string& taskDir) {
  // schedstat has nanoseconds on the CPU; stat's ticks (utime + stime) are a fallback.
  const std::string sched = sfx::test::readFile(taskDir + "/schedstat");
  // The first number is the time spent running; atoll stops at the space after it.
  if (!sched.empty()) return std::atoll(sched.c_str());
  const std::string stat = sfx::test::readFile(taskDir + "/stat");
  // The name in parentheses may itself hold spaces or parentheses, so fields are counted from the
  // last one.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  std::int64_t ticks = 0;
  // The text now starts at field 3, the state, which is why the count does too.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atoll(field.c_str());
  // At 100 ticks per second, 250 ticks become 2,500,000,000 ns.
  return ticks * 1'000'000'000 / ::sysconf(_SC_CLK_TCK);
}

}  // namespace

UsageCount countUsage(const std::vector<pid_t>& pids) {
  UsageCount count;
  count.at = std::chrono::steady_clock::now();
  for (const pid_t pid : pids) {
    ProcessCount process;
    process.pid = pid;
    const std::string root = "/proc/" + std::to_string(pid);
    process.name = commOf(root);
    DIR* dir = ::opendir((root + "/task").c_str());
    // A process that has ended has no task directory and is left out of the snapshot.
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = root + "/task/" + entry->d_name;
      ThreadCount t;
      t.name = commOf(task);
      t.cpuNs = cpuNsOf(task);
      const std::string status = sfx::test::readFile(task + "/status");
      // Every switch away from the CPU is counted, whether the thread slept or was preempted.
      t.wakeups = statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
      process.threads[static_cast<pid_t>(std::atoi(entry->d_name))] = t;
    }
    ::closedir(dir);
    count.processes.push_back(std::move(process));
  }
  return count;
}

std::vector<ProcessUse> usageBetween(const UsageCount& before, const UsageCount& after) {
  const double spanNs = std::chrono::duration<double, std::nano>(after.at - before.at).count();
  std::vector<ProcessUse> uses;
  // Snapshots given in the wrong order, or taken at the same instant, yield no figures rather than
  // a division by zero.
  if (spanNs <= 0) return uses;
  for (const ProcessCount& end : after.processes) {
    const auto start = std::find_if(before.processes.begin(), before.processes.end(),
                                    [&](const ProcessCount& p) { return p.pid == end.pid; });
    ProcessUse use;
    use.pid = end.pid;
    use.name = end.name;
    for (const auto& [tid, t] : end.threads) {
      // Stays as built for a thread that the first snapshot lacks, so one started in between is
      // still reported.
      ThreadCount from;
      if (start != before.processes.end())
        if (const auto it = start->threads.find(tid); it != start->threads.end()) from = it->second;
      ThreadUse tu;
      tu.tid = tid;
      tu.name = t.name;
      // 50 ms of CPU in a 1 s span is 5%. This is a share of one core, so a process with two busy
      // threads can reach 200%.
      tu.cpuPercent = 100.0 * static_cast<double>(t.cpuNs - from.cpuNs) / spanNs;
      tu.wakeupsPerS = static_cast<double>(t.wakeups - from.wakeups) * 1e9 / spanNs;
      use.cpuPercent += tu.cpuPercent;
      use.wakeupsPerS += tu.wakeupsPerS;
      use.threads.push_back(tu);
    }
    // The main thread's id equals the process id; it goes first and the others keep their order.
    std::stable_partition(use.threads.begin(), use.threads.end(), [&](const ThreadUse& t) { return t.tid == end.pid; });
    uses.push_back(std::move(use));
  }
  return uses;
}

double cpuPercentOf(const std::vector<ProcessUse>& processes) {
  double sum = 0;
  for (const ProcessUse& p : processes) sum += p.cpuPercent;
  return sum;
}

std::string threadWakeups(const ProcessUse& process, bool withCpu) {
  std::string out;
  for (const ThreadUse& t : process.threads) {
    char part[128];
    if (withCpu)
      std::snprintf(part, sizeof part, "%s%s %.0f/s %.2f%%", out.empty() ? "" : ", ", t.name.c_str(), t.wakeupsPerS,
                    t.cpuPercent);
    else
      std::snprintf(part, sizeof part, "%s%s %.0f/s", out.empty() ? "" : ", ", t.name.c_str(), t.wakeupsPerS);
    out += part;
  }
  return out;
}

}  // namespace speakerfx_bench
