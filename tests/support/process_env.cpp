#include "process_env.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace sfx::test {

namespace {

std::string_view keyOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void put(std::vector<std::string>& env, const std::string& entry) {
  const auto key = keyOf(entry);
  std::erase_if(env, [&](const std::string& e) { return keyOf(e) == key; });
  if (entry.find('=') != std::string::npos) env.push_back(entry);  // "KEY" alone removes it
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& entry : changes) put(env, entry);
  return env;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  // A size inherited from a parent shell would override the pseudo-terminal's own;
  // TMUX and STY would say the terminal is a tmux pane or a screen window.
  std::vector<std::string> changes = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "SDL_AUDIODRIVER=dummy", "LINES",
                                      "COLUMNS", "TMUX", "STY"};
  changes.insert(changes.end(), extra.begin(), extra.end());
  return environmentWith(changes);
}

std::vector<char*> execArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void defaultSignals() {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace sfx::test
