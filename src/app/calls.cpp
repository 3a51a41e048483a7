/*
 * Refuses a command that the calling window's sets lack, with a failed reply holding the refusal
 * text; otherwise the command registry answers.
 */
#include "app/calls.hpp"

#include "app/permissions.hpp"

namespace vorla::app {

void handle_call(const core::App& app, const core::CallContext& ctx, std::string_view name, const json::Value& args,
                 core::ReplyFn reply) {
  if (!permitted(ctx.window_label, name)) {
    reply(core::Reply::of(false, json::Value(not_allowed_text(name))));
    return;
  }
  core::commands(app).dispatch(app, ctx, name, args, std::move(reply));
}

}  // namespace vorla::app
