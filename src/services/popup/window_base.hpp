#pragma once
// The base every window of the client shares. Popups are the lowest service that builds windows;
// the window service builds the login, setup and exam windows on the same base.

#include <string>

#include "core/app.hpp"

namespace vorla::services::popup {

// Hidden, undecorated, with a shadow, showing `route` of the embedded interface.
core::WindowOptions build_base_window(std::string label, std::string route);

}  // namespace vorla::services::popup
