#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/runtime/main_thread.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::runtime {
namespace {

// The runtime's threads are never stopped: while the process exits, after the destructors of
// static objects have run, one may still hand work to the main thread or report a failed task.
// An exit handler registered before the runtime's own statics exist runs after their destructors
// would, and stands in for such a thread; it acts only in the process that arms it.
std::atomic<bool> g_act_at_exit{false};
[[maybe_unused]] const int g_registered = std::atexit([] {
  if (!g_act_at_exit) return;
  main_post([] {});
  report_task_failure("reported at the very end");
});

TEST(ProcessExit, TheRuntimeMayStillPostAndReportAfterTheStaticsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A reporter that holds state of its own, as the application's does.
        set_task_failure_reporter([held = std::string(64, 'x')](std::string_view) { (void)held; });
        main_post([] {});
        g_act_at_exit = true;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorla::runtime
