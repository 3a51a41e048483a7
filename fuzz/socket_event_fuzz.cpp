// Fuzz entry for what a frame of the live connection does after it has been read: the routing of
// the text (an answer to the request that waits for it, an acknowledgement, a pushed event into
// the connection's pump) and the handling of the event against the exam state and the uploads:
// stored problems and test runs, the submission list merged with the pending answers, upload
// addresses handed to their uploads, the removal.
//
// Every input meets requests "r1" and "r2" waiting for their answers and acknowledgements,
// uploads "f1" and "f2" waiting for their addresses, and answers pending for "p1" and "p2".
// What is stored is what the exam window was shown; an answer or address reaches only its own
// waiter, which is then gone; an upload address never reaches the log.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "check.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/queue.hpp"
#include "services/live/event.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "services/upload/upload_state.hpp"
#include "support/fuzz_port.hpp"

using vorla::fuzz::check;
namespace core = vorla::core;
namespace json = vorla::json;
namespace runtime = vorla::runtime;
namespace socket_ = vorla::services::socket;
namespace contest = vorla::services::contest;
namespace upload = vorla::services::upload;
namespace ws = vorla::models::ws;

namespace {

constexpr std::string_view REQUESTS[] = {"r1", "r2"};
constexpr std::string_view FILES[] = {"f1", "f2"};

struct World {
  runtime::Runtime rt{runtime::RuntimeOptions{2}};
  std::shared_ptr<vorla::fuzz::FuzzPort> port = std::make_shared<vorla::fuzz::FuzzPort>();
  core::App app{rt, port};
  std::shared_ptr<socket_::SocketState> state;
  // The pump of the input under way: its one event handled, it takes no more, so its run ends.
  std::mutex pump_mutex;
  std::shared_ptr<socket_::EventPump> pump;

  World() {
    // Records are formatted and escaped as in the program, and go nowhere.
    vorla::log::LogConfig quiet;
    quiet.to_stdout = false;
    quiet.level = vorla::log::Level::trace;
    vorla::log::init(quiet);
    socket_::init_supervisor_state(app);
    state = socket_::make_socket_state(socket_::SocketSettings{},
                                       [this](core::App a, ws::WsEvent event) -> runtime::awaitable<vorla::Result<void>> {
                                         auto handling = vorla::services::live::handle_socket_event(std::move(a), std::move(event));
                                         auto r = co_await std::move(handling);
                                         std::lock_guard lock(pump_mutex);
                                         if (pump) pump->discard();
                                         co_return r;
                                       });
    app.manage(state);
    // No debounce fires while an input runs.
    (void)contest::init_exam_state(app, std::chrono::hours(24));
    (void)upload::init_upload_state(app);
  }

  template <class T>
  T run(runtime::awaitable<T> task) {
    return runtime::spawn_future(rt, std::move(task)).get();
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

struct Waiters {
  std::map<std::string, std::shared_ptr<socket_::PendingRequest>> requests;
  std::map<std::string, runtime::OneshotReceiver<std::string>> addresses;
};

runtime::awaitable<Waiters> arm(core::App app, std::shared_ptr<socket_::SocketState> state) {
  Waiters out;
  {
    std::lock_guard lock(state->requests_mutex);
    state->requests.clear();
    for (auto id : REQUESTS) {
      auto pending = std::make_shared<socket_::PendingRequest>();
      state->requests.emplace(std::string(id), pending);
      out.requests.emplace(std::string(id), std::move(pending));
    }
  }
  for (auto id : FILES) {
    auto registering = upload::register_endpoint_waiter(app, std::string(id));
    auto rx = co_await std::move(registering);
    check(rx.has_value());
    out.addresses.emplace(std::string(id), std::move(*rx));
  }
  auto exam = contest::exam_state(app);
  {
    auto g = co_await exam->pending_mutex.lock();
    exam->pending_answers = {{"p1", ws::AnswerValue(uint16_t{2})}, {"p2", ws::AnswerValue(std::string("draft"))}};
  }
  co_return out;
}

struct Left {
  std::vector<std::string> answers, addresses;
};

runtime::awaitable<Left> waiting(core::App app, std::shared_ptr<socket_::SocketState> state) {
  Left out;
  {
    std::lock_guard lock(state->requests_mutex);
    for (const auto& [id, pending] : state->requests) out.answers.push_back(id);
  }
  auto uploads = upload::upload_state(app);
  {
    auto g = co_await uploads->mutex.lock();
    for (const auto& [id, tx] : uploads->endpoint_waiters) out.addresses.push_back(id);
  }
  co_return out;
}

bool has(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

template <class T>
runtime::awaitable<std::string> stored_json(vorla::runtime::AsyncMutex& mutex, const T& value) {
  auto g = co_await mutex.lock();
  co_return json::write(value);
}

// One input, start to end, in one task: a trip to the runtime's threads costs more than the
// work itself.
runtime::awaitable<void> one_input(World& w, std::string text) {
  vorla::log::Capture logs;
  auto arming = arm(w.app, w.state);
  auto armed = co_await std::move(arming);

  auto pump = std::make_shared<socket_::EventPump>(4, w.state->stops.load());
  {
    std::lock_guard lock(w.pump_mutex);
    w.pump = pump;
  }
  auto dispatching = socket_::dispatch_socket_text(w.app, text, pump);
  bool kept = co_await std::move(dispatching);
  // One frame never fills a pump with room for more.
  check(kept);
  check(pump->pending() <= 1);
  if (pump->pending() == 1) {
    auto pumping = pump->run(w.app);
    co_await std::move(pumping);
  }

  // An answer or an address reaches its own waiter only, which is then gone.
  auto looking = waiting(w.app, w.state);
  auto left = co_await std::move(looking);
  int answered = 0;
  int touched = 0;
  for (auto& [id, pending] : armed.requests) {
    auto got = pending->answer().try_recv();
    bool delivered = got && got->has_value();
    answered += delivered;
    touched += delivered || pending->acknowledged_at().has_value();
    check(delivered != has(left.answers, id));
  }
  check(answered <= 1);
  check(touched <= 1);
  int addressed = 0;
  for (auto& [id, rx] : armed.addresses) {
    auto got = rx.try_recv();
    bool delivered = got && got->has_value();
    addressed += delivered;
    check(delivered != has(left.addresses, id));
    if (!delivered) continue;
    // The address may carry the storage's credentials in its query: never logged.
    const std::string& url = **got;
    auto query = url.find('?');
    if (query != std::string::npos && url.size() - query > 8) {
      std::string secret = url.substr(query + 1);
      if (std::string_view(id).find(secret) == std::string_view::npos) {
        for (const auto& record : logs.records()) check(record.text.find(secret) == std::string::npos);
      }
    }
  }
  check(addressed <= 1);

  // What the exam window was shown is what is stored.
  auto exam = contest::exam_state(w.app);
  if (auto shown = w.port->last("update_problem_list")) {
    auto storing = stored_json(exam->problems_mutex, exam->stored_problems);
    check(*shown == co_await std::move(storing));
  }
  if (auto shown = w.port->last("update_test_codes")) {
    auto storing = stored_json(exam->test_codes_mutex, exam->stored_test_codes);
    check(*shown == co_await std::move(storing));
  }
  if (auto shown = w.port->last("update_submission_list")) {
    // The server's list with the pending answers laid over it: one entry per pending problem.
    auto list = json::parse(*shown);
    check(list.has_value() && list->is_array());
    auto storing = stored_json(exam->submissions_mutex, exam->stored_submissions);
    auto stored = json::parse(co_await std::move(storing));
    check(stored.has_value() && list->size() >= stored->size() && list->size() <= stored->size() + 2);
    for (std::string_view problem : {"p1", "p2"}) {
      check(std::any_of(list->begin(), list->end(), [&](const json::Value& s) {
        return s.is_object() && s.contains("problemId") && s["problemId"] == std::string(problem);
      }));
    }
  }
  for (std::string_view event : {"notice", "chat"}) {
    if (auto shown = w.port->last(event)) {
      auto value = json::parse(*shown);
      check(value.has_value() && value->is_string());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& w = world();
  w.port->clear();
  w.run(one_input(w, std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
