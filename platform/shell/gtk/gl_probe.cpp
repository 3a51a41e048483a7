/*
 * Finds which EGL driver the web process would render with, and whether it is one of Mesa's
 * software rasterisers. It prefers the surfaceless Mesa platform display and falls back to the
 * default one. It initialises that display, asks for its driver name only when the display
 * advertises the query extension, then terminates it again.
 */
#include "platform/shell/gtk/gl_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <cstring>

namespace vorla::shell {
namespace {

bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t n = std::strlen(name);
  // Whole names only: in "EGL_KHR_ab EGL_KHR_a", a search for EGL_KHR_a skips the first hit, which
  // 'b' follows, and moves on to the second.
  for (const char* p = list; (p = std::strstr(p, name)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

// The surfaceless platform is what the web process draws with; it picks the render node's
// driver, or Mesa's software one when there is none.
EGLDisplay open_display() {
  // A null client list counts as no extensions, so the default display is used.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
    auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get) return get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

std::string egl_driver_name() {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) return {};
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return {};
  std::string name;
  // Without the extension the name stays empty, as the header promises.
  if (has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    using Query = const char* (*)(EGLDisplay);
    if (auto query = reinterpret_cast<Query>(eglGetProcAddress("eglGetDisplayDriverName")))
      if (const char* n = query(display)) name = n;
  }
  eglTerminate(display);
  return name;
}

bool is_software_gl_driver(std::string_view driver) {
  // Exact matches only: a name with any suffix counts as hardware.
  constexpr std::array<std::string_view, 4> software{"swrast", "kms_swrast", "llvmpipe", "softpipe"};
  for (auto s : software)
    if (driver == s) return true;
  return false;
}

}  // namespace vorla::shell
