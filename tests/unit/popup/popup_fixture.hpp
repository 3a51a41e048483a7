#pragma once
// An application with the popup state, the popup commands and a fake window port that reports
// destroyed popup windows the way the shell's window-event guard does.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/commands.hpp"
#include "core/fake_window_port.hpp"
#include "log/log.hpp"
#include "services/popup/popup.hpp"

namespace vorla::test {

using namespace std::chrono_literals;
namespace popup = services::popup;

struct PopupFixture {
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
  std::shared_ptr<core::FakeWindowPort> port = std::make_shared<core::FakeWindowPort>();
  core::App app{rt, port};

  PopupFixture() {
    EXPECT_TRUE(popup::init_popup_state(app));
    popup::register_popup_commands(core::commands(app));
    port->on_destroyed([this](const std::string& label) {
      if (label.starts_with("popup")) popup::resolve_destroyed_popup(app, label);
    });
  }
  ~PopupFixture() {
    // A popup still open keeps its task parked on the channel whose sender the state holds:
    // release the senders so those tasks end and let go of the application.
    std::map<std::string, runtime::OneshotSender<bool>> open;
    {
      auto state = app.state<popup::PopupState>();
      std::lock_guard lock(state->mutex);
      open.swap(state->senders);
    }
    open.clear();
    rt.shutdown();
    port->on_destroyed(nullptr);
  }

  popup::PopupHandle open(popup::PopupKind kind, std::vector<std::pair<std::string, std::string>> query = {}) {
    auto handle = popup::open_popup(popup::PopupRequest{app, std::nullopt, std::move(query), kind});
    EXPECT_TRUE(handle) << (handle ? "" : handle.error().display());
    return std::move(*handle);
  }

  bool wait(popup::PopupHandle handle) {
    auto joined = rt.spawn(popup::wait_popup(std::move(handle))).blocking_join();
    EXPECT_TRUE(joined.has_value());
    return joined.value_or(false);
  }

  // The interface's call from the window `label`, answered through the registry.
  core::Reply call_close_popup(const std::string& label, json::Value args) {
    auto answer = std::make_shared<std::promise<core::Reply>>();
    auto got = answer->get_future();
    core::commands(app).dispatch(app, core::CallContext{label}, "close_popup", args,
                                [answer](core::Reply r) { answer->set_value(std::move(r)); });
    EXPECT_EQ(got.wait_for(60s), std::future_status::ready);
    return got.get();
  }

  std::size_t entries() {
    auto state = app.state<popup::PopupState>();
    std::lock_guard lock(state->mutex);
    return state->senders.size();
  }
  bool has_entry(const std::string& label) {
    auto state = app.state<popup::PopupState>();
    std::lock_guard lock(state->mutex);
    return state->senders.contains(label);
  }
};

inline std::string already_resolved(const std::string& label) {
  return "Popup " + label + " was already resolved or missing.";
}

// Records of the popup resolution's debug line for this label.
inline std::size_t notes_for(const log::Capture& capture, const std::string& label) {
  std::size_t n = 0;
  for (const auto& r : capture.records())
    if (r.level == log::Level::debug && r.target == popup::TYPES_LOG_TARGET && r.text == already_resolved(label)) ++n;
  return n;
}

}  // namespace vorla::test
