/*
 * Fills in the options every window starts from: hidden until shown, undecorated, with a shadow,
 * at the given route.
 */
#include "services/popup/window_base.hpp"

namespace vorla::services::popup {

core::WindowOptions build_base_window(std::string label, std::string route) {
  core::WindowOptions o;
  o.label = std::move(label);
  o.route = std::move(route);
  o.visible = false;
  o.decorations = false;
  o.shadow = true;
  return o;
}

}  // namespace vorla::services::popup
