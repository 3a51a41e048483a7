// Helpers the socket tests share (they build as one program, one file: the unity builds); the
// window tests use the server's two.
#pragma once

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

// The notices the window was sent, in order.
inline std::vector<std::string> notices(const SocketFixture& f) {
  std::vector<std::string> out;
  for (auto& e : f.emitted("notice")) out.push_back(e.payload.get<std::string>());
  return out;
}

}  // namespace vorla::test::socket_tests
