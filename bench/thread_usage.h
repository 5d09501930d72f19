#pragma once
// CPU time and wake-ups of processes, thread by thread, as /proc counts them:
// a count now, and the use between two counts as a share of one core and
// wake-ups a second.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Benchmarks keep their own names out of the program's namespace.
namespace speakerfx_bench {

struct ThreadCount {
  std::string name;
  std::int64_t cpuNs = 0;    // on a processor (schedstat)
  std::int64_t wakeups = 0;  // voluntary + involuntary context switches
};

struct ProcessCount {
  pid_t pid = 0;
  std::string name;
  std::map<pid_t, ThreadCount> threads;  // by thread id; the main thread's is the pid
};

struct UsageCount {
  std::chrono::steady_clock::time_point at;
  std::vector<ProcessCount> processes;
};

// The processes' threads now; a process that has gone is left out.
UsageCount countUsage(const std::vector<pid_t>& pids);

struct ThreadUse {
  pid_t tid = 0;
  std::string name;
  double cpuPercent = 0, wakeupsPerS = 0;
};

struct ProcessUse {
  pid_t pid = 0;
  std::string name;
  double cpuPercent = 0, wakeupsPerS = 0;  // all its threads
  std::vector<ThreadUse> threads;          // the main thread first
};

// Between two counts of the same processes: a thread that started in between
// counts from zero, one that ended is not seen.
std::vector<ProcessUse> usageBetween(const UsageCount& before, const UsageCount& after);

double cpuPercentOf(const std::vector<ProcessUse>& processes);

// "name 31/s, name 62/s", thread by thread; with each one's CPU share when asked.
std::string threadWakeups(const ProcessUse& process, bool withCpu = false);

}  // namespace speakerfx_bench
