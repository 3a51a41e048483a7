#pragma once
// The application resumed: logind's PrepareForSleep(false) on the system bus.

#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace vorla::shell {

inline constexpr const char* LOGIND_NAME = "org.freedesktop.login1";
inline constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
inline constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";

class ResumeWatch {
 public:
  ~ResumeWatch();
  struct State;
  explicit ResumeWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Calls `on_resume` on the main thread after each resume. Without `bus` the system bus is
// looked up in the background; a machine without one simply never resumes.
std::unique_ptr<ResumeWatch> watch_resume(std::function<void()> on_resume, GDBusConnection* bus = nullptr);

}  // namespace vorla::shell
