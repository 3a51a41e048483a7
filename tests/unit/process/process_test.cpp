// Child processes: short programs run to their end or killed at their limit, and a process group
// that ends whole, whatever a wrapper started.
#include "platform/process/process.hpp"
#include "support/wait.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorla::process {
namespace {

using namespace std::chrono_literals;
using test::eventually;

SpawnOptions shell(std::string script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  return o;
}

// Gone, or a zombie that no one has reaped yet: either way it no longer runs.
bool ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  if (!f) return true;
  std::string all((std::istreambuf_iterator<char>(f)), {});
  auto close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() || all[close + 2] == 'Z' || all[close + 2] == 'X';
}

// The first line the child writes on its output: the number of what it started.
pid_t first_line_pid(UniqueFd& fd) {
  std::string line;
  char c;
  while (::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  return static_cast<pid_t>(std::stol(line));
}

TEST(RunCaptured, EndsOnItsOwnOrIsKilledAtTheLimit) {
  struct Case {
    std::string script;
    bool timed_out;
    std::string out, err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", false, "out\n", "err\n"},
      // Both outputs closed while it runs on: the limit covers the wait for its exit too.
      {"echo early; exec >&- 2>/dev/null; sleep 60", true, "early\n", ""},
      {"sleep 60", true, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run_captured(shell(c.script), 300ms);
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->timed_out, c.timed_out) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
    if (c.timed_out) {
      EXPECT_EQ(r->status.signal, SIGKILL) << c.script;
    } else {
      EXPECT_EQ(r->status.code, 3) << c.script;
    }
  }
}

TEST(RunCaptured, KillsWhatAWrapperStartedAtTheLimit) {
  // The shell waits for its child, which holds both outputs.
  auto r = run_captured(shell("sleep 60 & echo $!; wait"), 300ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  pid_t started = static_cast<pid_t>(std::stol(r->out));
  EXPECT_TRUE(eventually([&] { return ended(started); }, 20s));
}

TEST(ProcessGroup, AKillOrTheLeadersExitEndsTheWholeGroup) {
  for (bool kill_it : {true, false}) {
    auto options = shell(kill_it ? "sleep 60 & echo $!; wait" : "sleep 60 & echo $!");
    options.pipe_stdin = false;
    options.own_process_group = true;
    auto spawned = Child::spawn(options);
    ASSERT_TRUE(spawned);
    pid_t started = first_line_pid(spawned->stdout_fd);
    EXPECT_EQ(::getpgid(started), spawned->child.id());
    if (kill_it) {
      EXPECT_FALSE(spawned->child.kill());
    }
    auto st = spawned->child.wait_blocking();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, kill_it ? std::optional<int>(SIGKILL) : std::nullopt);
    EXPECT_TRUE(eventually([&] { return ended(started); }, 20s)) << kill_it;
  }
}

}  // namespace
}  // namespace vorla::process
