/*
 * Constructs App with fresh shared state holding the runtime's address and the window port.
 */
#include "app/app.hpp"

namespace vorla::app {

App::App(runtime::Runtime& runtime, std::shared_ptr<WindowPort> windows) : inner_(std::make_shared<Inner>()) {
  inner_->runtime = &runtime;
  inner_->windows = std::move(windows);
}

}  // namespace vorla::app
