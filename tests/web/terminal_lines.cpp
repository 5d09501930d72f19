// Prints the 25 lines the terminal program shows at start, as a terminal
// emulator reads them, for the page's tests to hold the page against.
//   terminal_lines SPEAKERFX
#include <cstdio>
#include <string>

#include "pty_session.h"

int main(int argc, char** argv) {
  using namespace sfx::test;
  if (argc != 2) {
    std::fprintf(stderr, "usage: terminal_lines SPEAKERFX\n");
    return 2;
  }
  SessionOptions options;
  options.argv = {argv[1]};
  PtySession session(options);
  const bool shown = session.waitFor(
      [](const Screen& s) { return rowText(s, 15).find("\u2518") != std::string::npos && rowText(s, 14).find("Exit") != std::string::npos; },
      milliseconds(10000));
  if (!shown) {
    std::fprintf(stderr, "terminal_lines: the menu did not show\n");
    return 1;
  }
  for (int row = 0; row < 25; ++row) std::printf("%s\n", rowText(session.screen(), row).c_str());
  session.send("q");
  session.waitExit(milliseconds(10000));
  return 0;
}
