#pragma once
// For tests on a real display (scripts/with-session.sh): GTK started once on this thread, the
// main loop run until a condition holds, and a command's output (xdotool, xprop).

#include <glib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/runtime/main_thread.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"

namespace vorla::test {

// False when there is no display: the test then skips.
inline bool gtk_ready() {
  static const bool ready = [] {
    runtime::main_thread_init();
    if (!std::getenv("DISPLAY")) return false;
    int argc = 0;
    char** argv = nullptr;
    return shell::init_gtk(&argc, &argv);
  }();
  return ready;
}

// Runs the main loop until `condition` holds; false when the limit passes first. Generous: a slow
// machine starts WebKit's processes in seconds.
inline bool pump_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// The command's standard output, without trailing blanks and newlines.
inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The first window `xdotool search CRITERIA` finds, waited for up to `limit`; empty if none came.
// xdotool walks the whole window tree and exits on BadWindow when a window goes away under it (GTK
// makes and drops short-lived windows all the time), so a walk that found nothing is asked again.
inline std::string find_window(const std::string& criteria, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string id = shell_output("xdotool search " + criteria + " 2>/dev/null | head -n1");
    if (!id.empty() || std::chrono::steady_clock::now() > deadline) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vorla::test
