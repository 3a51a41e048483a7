// Request round trips through the live connection (send_socket_request with its acknowledgement
// and answer waits) against a bare Beast client speaking the same frames to the same fake server,
// one request at a time and with 64 in flight. Each reports p50 and p99 latency in microseconds,
// requests per second, server_cpu: the share of one core the fake server's thread used (near
// 1.0, the server is the bottleneck and the figures are its own), and switches: the process's
// context switches per request, the fake server's included (each thread that sleeps and is woken
// costs one).

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/fake_window_port.hpp"
#include "log/log.hpp"
#include "platform/credentials/credentials.hpp"
#include "services/auth/init.hpp"
#include "services/contest/exam_state.hpp"
#include "services/live/init.hpp"
#include "services/socket/request_handlers.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "services/upload/upload_state.hpp"
#include "support/fake_contest_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> thread_ids() {
  std::vector<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.push_back(std::atoi(e->d_name));
    closedir(d);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// CPU seconds (user + system) the thread has used.
double thread_cpu(int tid) {
  FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string text(buf, n);
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  if (fields.size() < 13) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches of the whole process so far, every thread's (ended ones included).
double process_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// The fake server with its thread found, so its CPU share can be reported.
struct MeasuredServer {
  std::vector<int> before = thread_ids();
  vorla::test::FakeContestServer server;
  int tid = 0;
  explicit MeasuredServer(vorla::test::FakeContestServer::Options o) : server(std::move(o)) {
    for (int id : thread_ids())
      if (!std::binary_search(before.begin(), before.end(), id)) tid = id;
  }
  double cpu() const { return tid ? thread_cpu(tid) : 0; }
};

vorla::test::FakeContestServer::Options server_options() {
  vorla::test::FakeContestServer::Options o;
  o.require_auth = false;
  o.push_lists_on_connect = false;
  return o;
}

void report(benchmark::State& state, std::vector<double> micros, double seconds, double server_cpu,
            double switches) {
  if (micros.empty()) return;
  state.counters["server_cpu"] = seconds > 0 ? server_cpu / seconds : 0;
  state.counters["switches"] = switches / static_cast<double>(micros.size());
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["rps"] = static_cast<double>(micros.size()) / seconds;
}

vorla::runtime::awaitable<void> requester(vorla::core::App app, int count, std::shared_ptr<std::vector<double>> out,
                                          std::shared_ptr<std::mutex> m) {
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    auto sending = vorla::services::socket::request_send_chat(app, "bench");
    auto sent = co_await std::move(sending);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!sent) continue;
    std::lock_guard lock(*m);
    out->push_back(us);
  }
}

void BM_LiveConnectionRoundTrip(benchmark::State& state) {
  vorla::log::set_level(vorla::log::Level::error);
  MeasuredServer measured(server_options());
  auto& server = measured.server;
  vorla::runtime::Runtime runtime{vorla::runtime::RuntimeOptions{4}};
  auto port = std::make_shared<vorla::core::FakeWindowPort>();
  vorla::core::App app(runtime, port);
  vorla::services::auth::HttpSettings http;
  http.base_url = server.base_url();
  http.store = std::make_shared<vorla::credentials::MemoryStore>();
  http.release_checks = false;
  (void)vorla::services::auth::init_http(app, std::move(http));
  (void)vorla::services::live::init_socket_state(app);
  (void)vorla::services::upload::init_upload_state(app);
  (void)vorla::services::contest::init_exam_state(app);
  app.spawn(vorla::services::socket::start_supervisor(app)).blocking_join();

  const int in_flight = static_cast<int>(state.range(1));
  const int per_task = static_cast<int>(state.range(0)) / in_flight;
  std::vector<double> all;
  double seconds = 0, server_cpu = 0, switches = 0;
  for (auto _ : state) {
    auto out = std::make_shared<std::vector<double>>();
    auto m = std::make_shared<std::mutex>();
    double cpu_before = measured.cpu();
    double switches_before = process_switches();
    auto start = Clock::now();
    std::vector<vorla::runtime::JoinHandle<void>> tasks;
    for (int t = 0; t < in_flight; ++t) tasks.push_back(app.spawn(requester(app, per_task, out, m)));
    for (auto& t : tasks) (void)t.blocking_join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    server_cpu += measured.cpu() - cpu_before;
    switches += process_switches() - switches_before;
    all.insert(all.end(), out->begin(), out->end());
  }
  report(state, std::move(all), seconds, server_cpu, switches);
  (void)app.spawn(vorla::services::socket::stop_supervisor(app)).blocking_join();
  runtime.shutdown();
}

// The same frames over one plain Beast connection: requests written back to back while up to
// `in flight` wait, answers matched by id, acknowledgements skipped.
void BM_BareBeastRoundTrip(benchmark::State& state) {
  namespace beast = boost::beast;
  namespace net = boost::asio;
  MeasuredServer measured(server_options());
  auto& server = measured.server;
  net::io_context io;
  beast::websocket::stream<net::ip::tcp::socket> ws(io);
  net::ip::tcp::resolver resolver(io);
  net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(server.port())));
  // Like the client: small frames go out at once.
  ws.next_layer().set_option(net::ip::tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/api/contest");
  ws.text(true);

  const int total = static_cast<int>(state.range(0));
  const int in_flight = static_cast<int>(state.range(1));
  std::vector<double> all;
  double seconds = 0, server_cpu = 0, switches = 0;
  std::uint64_t next_id = 0;
  for (auto _ : state) {
    std::map<std::string, Clock::time_point> waiting;
    int sent = 0, done = 0;
    double cpu_before = measured.cpu();
    double switches_before = process_switches();
    auto start = Clock::now();
    while (done < total) {
      while (sent < total && static_cast<int>(waiting.size()) < in_flight) {
        std::string id = "bench-" + std::to_string(next_id++);
        nlohmann::json frame{{"id", id}, {"type", "SEND_CHAT"}, {"message", "bench"}};
        waiting[id] = Clock::now();
        ws.write(net::buffer(frame.dump()));
        ++sent;
      }
      beast::flat_buffer buffer;
      ws.read(buffer);
      auto j = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (!j.is_object() || !j.contains("id")) continue;  // acknowledgements and pushes
      auto it = waiting.find(j["id"].get<std::string>());
      if (it == waiting.end()) continue;
      all.push_back(std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
      waiting.erase(it);
      ++done;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    server_cpu += measured.cpu() - cpu_before;
    switches += process_switches() - switches_before;
  }
  report(state, std::move(all), seconds, server_cpu, switches);
  beast::error_code ec;
  ws.close(beast::websocket::close_code::normal, ec);
}

}  // namespace

// Arguments: requests per iteration, requests in flight.
BENCHMARK(BM_LiveConnectionRoundTrip)->Args({512, 1})->Args({2048, 64})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareBeastRoundTrip)->Args({512, 1})->Args({2048, 64})->Unit(benchmark::kMillisecond)->UseRealTime();
