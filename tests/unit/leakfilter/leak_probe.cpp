// Planted leaks for the leak filter's test: each case leaves one block unreachable, allocated by
// our code or inside GLib.
#include <glib.h>
#include <gtest/gtest.h>

namespace {
void* volatile sink;

TEST(LeakProbe, OursByNew) {
  sink = new int[16];
  sink = nullptr;
}

TEST(LeakProbe, OursThroughGStrdup) {
  sink = g_strdup("allocated by GLib, asked for by us");
  sink = nullptr;
}

TEST(LeakProbe, OursInsideAGLibCallback) {
  GMainContext* context = g_main_context_new();
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, +[](gpointer) -> gboolean {
    sink = new int[16];
    sink = nullptr;
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_context_iteration(context, FALSE);
  g_main_context_unref(context);
}

// A GLib structure whose own allocation happens inside GLib (G_SLICE=always-malloc: from the heap).
TEST(LeakProbe, OnlyInsideGLib) {
  sink = g_string_new("kept by the library");
  sink = nullptr;
}

TEST(LeakProbe, NoLeak) {
  gchar* text = g_strdup("freed");
  g_free(text);
}

TEST(LeakProbe, FailingTestWithALibraryLeak) {
  sink = g_string_new("kept by the library");
  sink = nullptr;
  ADD_FAILURE() << "planted failure";
}
}  // namespace
