#pragma once
// A call from a window: the permission table (app/permissions.hpp) in front of the kernel's
// command registry.

#include <string_view>

#include "core/commands.hpp"
#include "json/json.hpp"

namespace vorla::app {

// What the window shell does with a call: the permission check of the calling window, then the
// registry. Always answers through `reply`.
void handle_call(const core::App& app, const core::CallContext& ctx, std::string_view name, const json::Value& args,
                 core::ReplyFn reply);

}  // namespace vorla::app
