#include "platform/runtime/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace vorla::runtime {
namespace {

std::atomic<bool> g_main_known{false};
std::thread::id g_main_id;
std::once_flag g_main_once;

// One queue drained by one idle source keeps posted work in posting order. Never destroyed: the
// runtime's threads may still post while the process exits.
struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;
};
PostQueue& post_queue() {
  static auto* q = new PostQueue();
  return *q;
}

gboolean drain(gpointer) {
  auto& q = post_queue();
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      if (q.queue.empty()) {
        q.drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.queue.front());
      q.queue.pop_front();
    }
    fn();
  }
}

// How often a wait checks a condition whose completer may not wake the loop (a future).
constexpr guint POLL_MS = 5;

}  // namespace

void main_thread_init() {
  std::call_once(g_main_once, [] {
    g_main_id = std::this_thread::get_id();
    g_main_known.store(true, std::memory_order_release);
  });
}

bool on_main_thread() {
  return g_main_known.load(std::memory_order_acquire) && std::this_thread::get_id() == g_main_id;
}

void main_post(std::function<void()> fn) {
  auto& q = post_queue();
  bool schedule = false;
  {
    std::lock_guard lock(q.mutex);
    q.queue.push_back(std::move(fn));
    if (!q.drain_scheduled) {
      q.drain_scheduled = true;
      schedule = true;
    }
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    // Posted work must also run while posted work waits in block_on (a nested loop).
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

void main_wakeup() { g_main_context_wakeup(g_main_context_default()); }

void block_until(const std::function<bool()>& ready) {
  if (!on_main_thread()) {
    while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    return;
  }
  GMainContext* context = g_main_context_default();
  // A periodic tick so that completions that cannot wake the loop are still seen.
  guint tick = g_timeout_add(POLL_MS, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!ready()) g_main_context_iteration(context, TRUE);
  g_source_remove(tick);
}

}  // namespace vorla::runtime
