// Helpers the socket tests share (they build as one program, one file: the unity builds); the
// window tests use the server's two.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "socket/socket_fixture.hpp"
#include "support/fake_contest_server.hpp"

namespace vorla::test {

// The server without the lists it pushes on connect.
inline FakeContestServer::Options quiet() {
  FakeContestServer::Options o;
  o.push_lists_on_connect = false;
  return o;
}

inline std::vector<RecordedFrame> answer_frames(const FakeContestServer& server) {
  std::vector<RecordedFrame> out;
  for (auto& f : server.frames())
    if (f.type() == "SUBMIT_ANSWER") out.push_back(f);
  return out;
}

}  // namespace vorla::test

namespace vorla::test::socket_tests {

inline SocketAction notice(const std::string& message) {
  return SocketAction::json_frame({{"type", "NOTICE"}, {"message", message}});
}

// When the server received each upgrade request of the live connection, accepted or not.
inline std::vector<std::chrono::steady_clock::time_point> upgrade_times(const FakeContestServer& server) {
  std::vector<std::chrono::steady_clock::time_point> out;
  for (const auto& r : server.requests())
    if (r.path == "/api/contest") out.push_back(r.received_at);
  return out;
}

// The pauses between consecutive upgrade requests, in milliseconds.
inline std::vector<long long> upgrade_gaps_ms(const FakeContestServer& server) {
  auto times = upgrade_times(server);
  std::vector<long long> out;
  for (std::size_t i = 1; i < times.size(); ++i)
    out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count());
  return out;
}

// "a, b, c" for a test's recorded figures.
inline std::string joined(const std::vector<long long>& values) {
  std::string out;
  for (auto v : values) out += (out.empty() ? "" : ", ") + std::to_string(v);
  return out;
}

// The notices the window was sent, in order.
inline std::vector<std::string> notices(const SocketFixture& f) {
  std::vector<std::string> out;
  for (auto& e : f.emitted("notice")) out.push_back(e.payload.get<std::string>());
  return out;
}

}  // namespace vorla::test::socket_tests
