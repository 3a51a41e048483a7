#pragma once
// Requests of one kind that the fake server acknowledges at once and answers only when the test
// says so: a test decides what happens while they travel, instead of racing a fixed delay.
//
//   vorla::test::HeldAnswers held(server, "SUBMIT_ANSWER");        // the next one is held
//   ASSERT_TRUE(held.wait_held(1, 10s));
//   ... act while it travels ...
//   held.release();                                                  // answered now

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_contest_server.hpp"

namespace vorla::test {

class HeldAnswers {
 public:
  // How a released request is answered: as the server would, unless one of these is given.
  struct Reply {
    std::optional<std::string> error_code;   // refused with this code
    std::optional<std::string> answer_type;  // answered as another kind: a failure, not a refusal
  };

  // Holds the next `count` requests of `type`; later ones are answered as usual.
  HeldAnswers(FakeContestServer& server, std::string type, std::size_t count = 1, Reply reply = {})
      : server_(server), type_(std::move(type)), reply_(std::move(reply)), inner_(std::make_shared<Inner>()) {
    inner_->left = count;
    server.on_request(type_, [inner = inner_](const nlohmann::json& request) -> std::optional<std::vector<SocketAction>> {
      std::string id = request.value("id", "");
      {
        std::lock_guard lock(inner->mutex);
        if (inner->left == 0) return std::nullopt;
        --inner->left;
        inner->held.push_back(id);
        ++inner->ever;
      }
      inner->changed.notify_all();
      return std::vector<SocketAction>{SocketAction::json_frame({{"type", "REQUEST_ACK"}, {"requestId", id}})};
    });
  }

  // Until `n` requests have been held in all.
  bool wait_held(std::size_t n, Millis timeout) const {
    std::unique_lock lock(inner_->mutex);
    return inner_->changed.wait_for(lock, timeout, [&] { return inner_->ever >= n; });
  }

  // Answers every request held so far.
  void release() {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(inner_->mutex);
      ids.swap(inner_->held);
    }
    std::vector<SocketAction> answers;
    for (const auto& id : ids) {
      nlohmann::json answer = reply_.error_code
                                  ? FakeContestServer::error_answer(id, *reply_.error_code, {})
                                  : nlohmann::json{{"id", id}, {"type", reply_.answer_type.value_or(type_)}};
      answers.push_back(SocketAction::json_frame(answer));
    }
    if (!answers.empty()) server_.send(std::move(answers));
  }

 private:
  struct Inner {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t left = 0;
    std::size_t ever = 0;
    std::vector<std::string> held;
  };

  FakeContestServer& server_;
  std::string type_;
  Reply reply_;
  std::shared_ptr<Inner> inner_;
};

}  // namespace vorla::test
