#pragma once

#include <string>
#include <string_view>

namespace vorla::shell {

// The name of the driver behind the EGL display that WebKit's web process renders with
// ("iris", "radeonsi", "swrast", ...); empty when EGL does not tell.
std::string egl_driver_name();

// True for Mesa's software rasterisers: on them WebKit's accelerated compositing costs far more
// CPU than painting without it, so the web views are built without hardware acceleration.
bool is_software_gl_driver(std::string_view driver);

}  // namespace vorla::shell
