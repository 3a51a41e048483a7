/*
 * Turns logind's PrepareForSleep signal into on_resume calls. watch_resume builds a shared State
 * and either subscribes on the given bus at once or first fetches the system bus asynchronously,
 * then returns a ResumeWatch holding that State. on_signal gets the raw State pointer and fires
 * only for a false argument, which marks the end of a sleep. The ResumeWatch destructor cancels a
 * pending lookup and unsubscribes, so the handler cannot reach the State after the watch is gone.
 */
#include "platform/shell/gtk/resume.hpp"

#include <gio/gio.h>

#include "log/log.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::shell {

struct ResumeWatch::State {
  std::function<void()> on_resume;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  GCancellable* cancellable = nullptr;
  ~State() {
    if (cancellable) g_object_unref(cancellable);
  }
};

namespace {

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto* state = static_cast<ResumeWatch::State*>(data);
  // A signal carrying anything but one boolean is ignored rather than read with the wrong format.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep && state->on_resume) state->on_resume();
}

void subscribe(ResumeWatch::State* state, GDBusConnection* bus) {
  // The ResumeWatch destructor drops this reference and unsubscribes with the stored id.
  state->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  state->subscription = g_dbus_connection_signal_subscribe(bus, LOGIND_NAME, LOGIND_MANAGER, "PrepareForSleep",
                                                           LOGIND_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                           state, nullptr);
}

}  // namespace

ResumeWatch::~ResumeWatch() {
  if (state_->cancellable) g_cancellable_cancel(state_->cancellable);
  if (state_->bus) {
    if (state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
    g_object_unref(state_->bus);
    state_->bus = nullptr;
  }
}

std::unique_ptr<ResumeWatch> watch_resume(std::function<void()> on_resume, GDBusConnection* bus) {
  auto state = std::make_shared<ResumeWatch::State>();
  state->on_resume = std::move(on_resume);
  if (bus) {
    subscribe(state.get(), bus);
  } else {
    state->cancellable = g_cancellable_new();
    // A heap copy of the shared_ptr travels through the C callback's user data, keeping State
    // alive until the lookup ends, even if the watch is destroyed first; the callback's unique_ptr
    // frees it on every return.
    auto* keep = new std::shared_ptr<ResumeWatch::State>(state);
    g_bus_get(G_BUS_TYPE_SYSTEM, state->cancellable,
              [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<ResumeWatch::State>> s(static_cast<std::shared_ptr<ResumeWatch::State>*>(data));
                GError* error = nullptr;
                GDBusConnection* found = g_bus_get_finish(result, &error);
                if (!found) {
                  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    log::debug(LOG_TARGET, "no system bus, so no resume events: {}", error->message);
                  g_error_free(error);
                  return;
                }
                // If the watch was destroyed after the lookup had already succeeded, the cancel
                // came too late to fail it; this check keeps a dead watch from subscribing.
                if (!g_cancellable_is_cancelled((*s)->cancellable)) subscribe(s->get(), found);
                g_object_unref(found);
              },
              keep);
  }
  return std::make_unique<ResumeWatch>(state);
}

}  // namespace vorla::shell
