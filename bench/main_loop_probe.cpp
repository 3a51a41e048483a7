// How long a program's GTK main loop takes to answer, seen from outside: the window manager's
// ping (_NET_WM_PING) is sent to one of the program's windows at a steady rate, and GDK answers
// it from the main loop. A ping sent while the loop is held waits until it is free again, so the
// round trips show how long the loop was held, however it was.
//   main_loop_probe PID SECONDS [EVERY_MS]
// Prints "probes=N p50_ms=X p99_ms=Y max_ms=Z" (unanswered pings count as SECONDS long), or a
// line starting with "failed" when the program has no window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The first viewable top-level window whose _NET_WM_PID is `pid`.
Window window_of(Display* dpy, long pid) {
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
  std::vector<Window> queue(children, children + count);
  if (children) XFree(children);
  // Top-level windows may sit inside the window manager's frames: search two levels down.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Window w = queue[i];
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
      long found = items == 1 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : -1;
      XFree(data);
      XWindowAttributes attrs;
      if (found == pid && XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable) return w;
    }
    if (i < count) {
      Window r = 0, p = 0, *kids = nullptr;
      unsigned n = 0;
      if (XQueryTree(dpy, w, &r, &p, &kids, &n) && kids) {
        queue.insert(queue.end(), kids, kids + n);
        XFree(kids);
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: main_loop_probe PID SECONDS [EVERY_MS]\n");
    return 2;
  }
  long pid = std::atol(argv[1]);
  double seconds = std::atof(argv[2]);
  int every_ms = argc > 3 ? std::atoi(argv[3]) : 20;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::printf("failed: no display\n");
    return 1;
  }
  Window target = window_of(dpy, pid);
  if (!target) {
    std::printf("failed: no window of process %ld\n", pid);
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
  // The answer goes to the root window for the window manager; we listen there too.
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XFlush(dpy);

  // Ping serials start high, away from the window manager's own timestamps.
  unsigned long serial = 0x7f000000ul;
  std::map<unsigned long, Clock::time_point> waiting;
  std::vector<double> rounds;
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto next = start;
  while (Clock::now() < end) {
    auto now = Clock::now();
    if (now >= next) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(ping);
      e.xclient.data.l[1] = static_cast<long>(++serial);
      e.xclient.data.l[2] = static_cast<long>(target);
      waiting[serial] = now;
      XSendEvent(dpy, target, False, NoEventMask, &e);
      XFlush(dpy);
      next += std::chrono::milliseconds(every_ms);
    }
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != ClientMessage || e.xclient.message_type != protocols ||
          static_cast<Atom>(e.xclient.data.l[0]) != ping)
        continue;
      auto it = waiting.find(static_cast<unsigned long>(e.xclient.data.l[1]));
      if (it == waiting.end()) continue;
      rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
      waiting.erase(it);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::clamp<long>(wait, 0, every_ms)));
  }
  // Pings still unanswered at the end waited at least this long.
  for (const auto& [s, sent] : waiting)
    rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  XCloseDisplay(dpy);
  if (rounds.empty()) {
    std::printf("failed: no probes\n");
    return 1;
  }
  std::sort(rounds.begin(), rounds.end());
  auto at = [&](double q) { return rounds[std::min(rounds.size() - 1, static_cast<std::size_t>(q * rounds.size()))]; };
  std::printf("probes=%zu p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n", rounds.size(), at(0.5), at(0.99), rounds.back());
  return 0;
}
