#include "services/window/window.hpp"

namespace vorla::services::window {

void register_window_commands(core::CommandRegistry& registry) {
  // Nothing is logged here: a failure reaches the setup window as the command's error.
  registry.register_task<>("recreate_window", {},
                           [](core::App a, core::CallContext) { return transition_after_setup(std::move(a)); });
}

}  // namespace vorla::services::window
