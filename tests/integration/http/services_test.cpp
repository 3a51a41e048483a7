// Sign-in, sign-out, the candidate's record, the server clock and the contest list against the
// fake contest server, through the application handle.

#include <gtest/gtest.h>

#include <future>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/fake_window_port.hpp"
#include "log/log.hpp"
#include "services/auth/api.hpp"
#include "services/auth/init.hpp"
#include "services/auth/session.hpp"
#include "services/session/session.hpp"
#include "services/session/wiring.hpp"
#include "services/time/contests.hpp"
#include "services/time/time.hpp"
#include "services/user/user.hpp"
#include "support/fake_contest_server.hpp"

namespace vorla::services {
namespace {

using namespace std::chrono_literals;
using error::AppError;
using error::ErrorCode;
using test::FakeContestServer;
using test::HttpReply;

// Reports whether the record was already stored when "update_user" went out.
class RecordingPort : public core::FakeWindowPort {
 public:
  // Before forwarding, checks each "update_user" event: it asks whether the record held by the
  // attached handle already serialises to exactly the payload being sent. One bool is appended per
  // such event, so a false entry means the announcement left before the record was stored. Other
  // events, and every event while detached, are only forwarded.
  Result<void> emit_json_all(std::string_view event, std::string payload) override {
    if (event == user::UPDATE_USER_EVENT && app_) {
      auto stored = user::current_user(*app_);
      stored_at_emit.push_back(stored && json::write(*stored) == payload);
    }
    return FakeWindowPort::emit_json_all(event, std::move(payload));
  }
  // Holds a separate App built from the given one, so the check can read user state during an
  // emit; it must be called after the handle exists.
  void attach(const core::App& app) { app_ = std::make_unique<core::App>(app); }
  // Called from TearDown, so the port drops its App at the end of every test.
  void detach() { app_.reset(); }
  // One entry per "update_user" event seen while attached, in emit order.
  std::vector<bool> stored_at_emit;

 private:
  std::unique_ptr<core::App> app_;
};

class ServicesTest : public ::testing::Test {
 protected:
  // Builds the handle around the recording port and points the HTTP layer at the fake server,
  // using the in-memory store with release checks off. It then registers a fresh UserState. The
  // port is attached straight after the handle, so even the first announcement is checked. A
  // failed init aborts the test before any body runs.
  void SetUp() override {
    port_ = std::make_shared<RecordingPort>();
    app_ = std::make_unique<core::App>(rt_, port_);
    port_->attach(*app_);
    auth::HttpSettings settings;
    settings.base_url = server_.base_url();
    settings.store = store_;
    settings.release_checks = false;
    ASSERT_TRUE(auth::init_http(*app_, settings));
    app_->manage(std::make_shared<user::UserState>());
  }
  void TearDown() override { port_->detach(); }

  // Spawns the coroutine on the fixture's runtime and blocks until it ends. A failed join is
  // recorded as a test failure, and void tasks return nothing.
  template <class T>
  T run(runtime::awaitable<T> task) {
    auto joined = rt_.spawn(std::move(task)).blocking_join();
    EXPECT_TRUE(joined);
    if constexpr (!std::is_void_v<T>) return std::move(*joined);
  }

  // Flattens the store's read result into a plain optional, so a token that cannot be read looks
  // the same as one that is absent.
  std::optional<std::string> stored_token() {
    auto token = store_->read(auth::token_entry());
    return token ? std::optional<std::string>(*token) : std::nullopt;
  }

  // Counts "update_user" events among everything the port emitted in this test, matching the
  // literal name.
  std::size_t update_user_events() const {
    std::size_t n = 0;
    for (const auto& e : port_->emitted()) n += e.event == "update_user";
    return n;
  }

  // Declared first, so the server is constructed before, and destroyed after, every member that
  // talks to it.
  FakeContestServer server_;
  runtime::Runtime rt_{runtime::RuntimeOptions{2}};
  std::shared_ptr<RecordingPort> port_;
  std::unique_ptr<core::App> app_;
  // Shared with the HTTP settings, so tests read, write and disable the same store the services
  // use.
  std::shared_ptr<credentials::MemoryStore> store_ = std::make_shared<credentials::MemoryStore>();
};

// How a failure should look: a server code (with its arguments) or a facility failure.
struct Expect {
  // When true the other fields are ignored and the call must have succeeded.
  bool ok;
  // Compared only when set; nullopt skips the code check, as for transport and parse failures.
  std::optional<ErrorCode> code;
  // Always compared for a failure; an empty vector means the error must carry no arguments.
  std::vector<std::string> args;
  // Default is the kind for a plain server code.
  AppError::Kind kind = AppError::Kind::Default;
};

// On success it requires a null failure, streaming the display text only if one arrived. On
// failure it asserts non-null, which returns early, then compares kind, the code when one is
// wanted, and the arguments.
void check(const char* what, const error::AppError* failure, const Expect& want) {
  SCOPED_TRACE(what);
  if (want.ok) {
    EXPECT_EQ(failure, nullptr) << (failure ? failure->display() : "");
    return;
  }
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind(), want.kind) << failure->display();
  if (want.code) {
    EXPECT_EQ(failure->error_code(), *want.code);
  }
  EXPECT_EQ(failure->args(), want.args);
}

// Replays six kinds of answer on each of four routes and checks the resulting error shape. It also
// checks that each call logs its request line exactly once. The token is stored first so that
// authorised routes send one.
TEST_F(ServicesTest, EveryRouteReadsEveryStatusClass) {
  ASSERT_TRUE(store_->write(auth::token_entry(), server_.issue_token()));
  const auto user_body = server_.contest().user_record().dump();
  const auto list_body = server_.contest().contest_list().dump();
  // ok_body is a 2xx body that must parse to success. The record and list bodies come from the
  // fake server's own data, so they match what its parsers expect.
  struct Route {
    const char* method;
    const char* path;
    std::string ok_body;
  } routes[] = {
      {"PUT", "/api/session", R"({"token":"t-1"})"},
      {"GET", "/api/user", user_body},
      {"GET", "/api/time", R"({"time":"2025-03-01T09:00:00.250Z"})"},
      {"GET", "/api/", list_body},
  };
  // Pairs a canned reply with the failure shape it must produce.
  struct Answer {
    const char* name;
    HttpReply reply;
    Expect want;
  };
  for (const auto& route : routes) {
    // A 4xx JSON body becomes its server code, and an "args" array makes the kind WithArgs. A 5xx
    // HTML body becomes Unknown. A 2xx body that is not JSON, or a dropped connection, becomes an
    // HttpClient failure with no code.
    const Answer answers[] = {
        {"2xx", {.status = 200, .body = route.ok_body}, {true}},
        {"4xx with args",
         {.status = 403, .body = R"({"message":"CONTEST_ENDED","args":["a","b"]})"},
         {false, ErrorCode::ContestEnded, {"a", "b"}, AppError::Kind::WithArgs}},
        {"4xx without args", {.status = 401, .body = R"({"message":"UNAUTHORIZED"})"},
         {false, ErrorCode::Unauthorized, {}, AppError::Kind::Default}},
        {"5xx", {.status = 503, .body = "<html>down</html>", .content_type = "text/html"},
         {false, ErrorCode::Unknown, {}, AppError::Kind::Default}},
        {"2xx garbage", {.status = 200, .body = "not json"}, {false, std::nullopt, {}, AppError::Kind::HttpClient}},
        {"dropped", {.drop = true}, {false, std::nullopt, {}, AppError::Kind::HttpClient}},
    };
    for (const auto& answer : answers) {
      // Overrides are cleared each time, so exactly one route answers from the table.
      server_.clear_overrides();
      server_.override_route(route.method, route.path, answer.reply);
      // Scoped to this iteration at debug level, so the count below sees only this request's
      // lines.
      log::Capture capture(log::Level::debug);
      std::string what = std::string(route.method) + " " + route.path + " " + answer.name;
      std::optional<AppError> failure;
      // Each route has its own service call and its own success check, so the path chooses which
      // one runs.
      std::string path = route.path;
      if (path == "/api/session") {
        auto r = run(auth::request_sign_in(*app_, "candidate", "password"));
        if (!r) failure = r.error();
        else EXPECT_EQ(*r, "t-1");
      } else if (path == "/api/user") {
        auto r = run(user::request_user(*app_));
        if (!r) failure = r.error();
        else EXPECT_EQ(r->id, "candidate");
      } else if (path == "/api/time") {
        auto r = run(time::request_server_time(*app_));
        if (!r) failure = r.error();
        else EXPECT_EQ(r->server_time, (json::DateTime{1'740'819'600, 250'000'000}));
      } else {
        auto r = run(time::request_contests(*app_));
        if (!r) failure = r.error();
        else EXPECT_FALSE(r->empty());
      }
      check(what.c_str(), failure ? &*failure : nullptr, answer.want);
      // Each request is logged by method and address; a server error by its status and body.
      EXPECT_EQ(capture.count(std::string(route.method) + " " + server_.base_url() + path.substr(4)), 1u) << what;
      if (std::string(answer.name) == "5xx") {
        EXPECT_TRUE(capture.contains("Server error [503]")) << what;
      }
    }
  }
}

// Any HTTP answer, whatever its status or body, counts as a finished sign-out and removes the
// token. Only a dropped connection fails, and it keeps the token.
TEST_F(ServicesTest, SignOutIgnoresTheAnswerButNotATransportFailure) {
  struct Case {
    HttpReply reply;
    bool ok;
  } cases[] = {
      {{.status = 200, .body = ""}, true},
      {{.status = 401, .body = R"({"message":"UNAUTHORIZED"})"}, true},
      {{.status = 500, .body = "oops"}, true},
      {{.status = 200, .body = "not json at all"}, true},
      {{.drop = true}, false},
  };
  for (const auto& c : cases) {
    // Rewritten every case, because the succeeding cases delete it.
    ASSERT_TRUE(store_->write(auth::token_entry(), "tok"));
    server_.clear_overrides();
    server_.override_route("DELETE", "/api/session", c.reply);
    auto r = run(auth::request_sign_out(*app_));
    EXPECT_EQ(r.has_value(), c.ok) << c.reply.status;
    // The token survives exactly when the call failed.
    EXPECT_EQ(stored_token().has_value(), !c.ok) << c.reply.status;
    (void)store_->remove(auth::token_entry());
  }
  // No token stored: DELETE goes out without authorization, then the deletion fails.
  server_.clear_overrides();
  // Cleared so that the single recorded request checked below is the sign-out's.
  server_.clear_records();
  auto r = run(auth::request_sign_out(*app_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::CredentialStore);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("authorization"), std::nullopt);
}

// The sign-in is sent with the token already stored, and the new token replaces it. The record is
// then fetched with the new token, announced, and stored. Finally the initial-window hook runs
// once and the login window is closed.
TEST_F(ServicesTest, LoginStoresTokenAndRecordAndOpensTheNextWindow) {
  ASSERT_TRUE(store_->write(auth::token_entry(), "older-token"));
  port_->open("login");
  std::atomic<int> windows{0};
  // Swaps the window hook for a counter so no real window opens; it runs on the runtime's threads,
  // hence the atomic.
  auth::session_hooks(*app_)->update([&](auth::SessionHooks& h) {
    h.create_initial_window = [&](core::App) -> runtime::awaitable<Result<void>> {
      windows++;
      co_return Result<void>{};
    };
  });
  auto r = run(session::login(*app_, "candidate", "password"));
  ASSERT_TRUE(r) << r.error().display();

  // The sign-in itself carried the older token; the new one replaced it.
  auto requests = server_.requests();
  // The first request is the sign-in and the second is the record fetch that follows it.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/session");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer older-token");
  ASSERT_TRUE(stored_token());
  EXPECT_NE(*stored_token(), "older-token");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer " + *stored_token());

  auto user = user::current_user(*app_);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->id, "candidate");
  // Announced to every window before it was stored.
  ASSERT_EQ(port_->stored_at_emit.size(), 1u);
  // False means the payload did not yet match any stored record when it was sent.
  EXPECT_FALSE(port_->stored_at_emit[0]);
  auto emitted = port_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].target, "*");
  EXPECT_EQ(emitted[0].payload, json::to_value(*user));

  EXPECT_EQ(windows.load(), 1);
  EXPECT_FALSE(port_->exists("login"));
}

// Every case leaves no stored record and opens no window. Only a failed record fetch leaves the
// token behind, because the token is written before the record is fetched. "refused" relies on the
// fake server rejecting the password "wrong", which is chosen by name below.
TEST_F(ServicesTest, LoginFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Expect want;
    bool token_stored;
  } cases[] = {
      {"refused", [] {}, {false, ErrorCode::Unauthorized, {}, AppError::Kind::Default}, false},
      {"transport",
       [&] { server_.override_route("PUT", "/api/session", {.drop = true}); },
       {false, std::nullopt, {}, AppError::Kind::HttpClient},
       false},
      {"server error",
       [&] { server_.override_route("PUT", "/api/session", {.status = 502, .body = "bad gateway"}); },
       {false, ErrorCode::Unknown, {}, AppError::Kind::Default},
       false},
      {"no token in answer",
       [&] { server_.override_route("PUT", "/api/session", {.status = 200, .body = R"({"tok":"x"})"}); },
       {false, std::nullopt, {}, AppError::Kind::HttpClient},
       false},
      {"store refuses", [&] { store_->set_unavailable(true); },
       {false, std::nullopt, {}, AppError::Kind::CredentialStore}, false},
      {"record fetch fails",
       [&] { server_.override_route("GET", "/api/user", {.status = 500, .body = "boom"}); },
       {false, ErrorCode::Unknown, {}, AppError::Kind::Default},
       true},
  };
  // Counted across all cases; any hand-over after a failed login would show up in the final check.
  std::atomic<int> windows{0};
  auth::session_hooks(*app_)->update([&](auth::SessionHooks& h) {
    h.create_initial_window = [&](core::App) -> runtime::awaitable<Result<void>> {
      windows++;
      co_return Result<void>{};
    };
  });
  // Each case starts with no overrides, a working store and no stored token.
  for (const auto& c : cases) {
    server_.clear_overrides();
    store_->set_unavailable(false);
    (void)store_->remove(auth::token_entry());
    // Runs after the reset, so a case's override or store failure applies only to its own login.
    c.arrange();
    const bool refused = std::string(c.name) == "refused";
    auto r = run(session::login(*app_, "candidate", refused ? "wrong" : "password"));
    // Re-enabled before the checks, so stored_token can read the store in the "store refuses"
    // case.
    store_->set_unavailable(false);
    check(c.name, r ? nullptr : &r.error(), c.want);
    EXPECT_EQ(stored_token().has_value(), c.token_stored) << c.name;
    EXPECT_FALSE(user::current_user(*app_)) << c.name;
  }
  // Zero proves that no failed login reached the initial-window hook.
  EXPECT_EQ(windows.load(), 0);
  // No failed case announced a record.
  EXPECT_EQ(update_user_events(), 0u);
}

// Logout ignores a server error on DELETE. It clears the token and the record, stops the live
// connection, runs after_logout once, and disarms steps scheduled against the server clock.
TEST_F(ServicesTest, LogoutForgetsTheSessionAndDisarmsTheTimer) {
  // A synchronised clock with an armed step, as in the setup window.
  ASSERT_TRUE(run(time::refresh_server_time(*app_)));
  // Captured by value, so the flag outlives the closure wherever the scheduler keeps it.
  auto armed_ran = std::make_shared<std::atomic<bool>>(false);
  auto now = time::server_now(*app_);
  // One hour ahead of the synchronised clock, so the step cannot fire by itself during the test.
  ASSERT_TRUE(time::schedule_at_server_time(*app_, json::DateTime{now.seconds + 3600, 0},
                                            [armed_ran]() -> runtime::awaitable<void> {
                                              *armed_ran = true;
                                              co_return;
                                            }));
  ASSERT_TRUE(run(session::login(*app_, "candidate", "password")));
  std::atomic<int> stopped{0}, login_windows{0};
  auth::session_hooks(*app_)->update([&](auth::SessionHooks& h) {
    h.stop_live_connection = [&](core::App) -> runtime::awaitable<void> {
      stopped++;
      co_return;
    };
    h.after_logout = [&](core::App) -> runtime::awaitable<Result<void>> {
      login_windows++;
      co_return Result<void>{};
    };
  });
  // Sign-out ignores the server's answer, so a 500 here must not stop the logout.
  server_.override_route("DELETE", "/api/session", {.status = 500, .body = "oops"});
  auto r = run(session::logout(*app_));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(stored_token());
  EXPECT_FALSE(user::current_user(*app_));
  // A missing record is reported as an Unknown server code.
  auto got = user::get_user(*app_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error_code(), ErrorCode::Unknown);
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_EQ(login_windows.load(), 1);
  // Nothing of the old session can fire any more.
  ASSERT_TRUE(run(time::run_scheduled_now(*app_)));
  EXPECT_FALSE(*armed_ran);
  // Clearing announced nothing.
  EXPECT_EQ(update_user_events(), 1u);
}

// A logout that fails leaves the record in place and never calls after_logout. With no network,
// the token also stays.
TEST_F(ServicesTest, LogoutFailures) {
  ASSERT_TRUE(run(session::login(*app_, "candidate", "password")));
  std::atomic<int> login_windows{0};
  auth::session_hooks(*app_)->update([&](auth::SessionHooks& h) {
    h.after_logout = [&](core::App) -> runtime::awaitable<Result<void>> {
      login_windows++;
      co_return Result<void>{};
    };
  });

  // Without network nothing changes.
  server_.override_route("DELETE", "/api/session", {.drop = true});
  // A transport failure stops the logout before anything local is cleared.
  auto r = run(session::logout(*app_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::HttpClient);
  EXPECT_TRUE(stored_token());
  EXPECT_TRUE(user::current_user(*app_));

  // No token stored: the DELETE goes out, the deletion fails, the record stays.
  server_.clear_overrides();
  (void)store_->remove(auth::token_entry());
  // With no token to remove, the store reports a CredentialStore failure.
  r = run(session::logout(*app_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::CredentialStore);
  EXPECT_TRUE(user::current_user(*app_));
  EXPECT_EQ(login_windows.load(), 0);
}

// Trace level captures every record. The literal "password", which is also a prefix of the wrong
// password, must never appear in any log line. Nor may the issued token or any "Bearer" header.
TEST_F(ServicesTest, SignInAndOutLeaveNoSecretInTheLog) {
  log::Capture capture(log::Level::trace);
  auto hooks = auth::session_hooks(*app_);
  ASSERT_TRUE(run(session::login(*app_, "candidate", "password")));
  const std::string token = stored_token().value_or("");
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(run(session::logout(*app_)));
  // A refused sign-in too.
  (void)run(session::login(*app_, "candidate", "password-wrong"));
  ASSERT_FALSE(capture.records().empty());
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.text.find("password"), std::string::npos) << record.text;
    EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
    EXPECT_EQ(record.text.find("Bearer"), std::string::npos) << record.text;
  }
}

// Uses a second handle with its own port and an empty store. init_user_state has sent exactly one
// record fetch by the time it returns, and that fetch carries no authorization header. Nothing is
// stored and nothing is announced.
TEST_F(ServicesTest, StartupFetchWithoutTokenStoresNothing) {
  auto fresh_port = std::make_shared<core::FakeWindowPort>();
  core::App fresh(rt_, fresh_port);
  auth::HttpSettings settings;
  settings.base_url = server_.base_url();
  settings.store = std::make_shared<credentials::MemoryStore>();
  settings.release_checks = false;
  ASSERT_TRUE(auth::init_http(fresh, settings));
  user::init_user_state(fresh);
  EXPECT_FALSE(user::current_user(fresh));
  EXPECT_TRUE(fresh_port->emitted().empty());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/user");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
}

// A failed refresh keeps the old record, and its only counted event is the login's. A refresh that
// succeeds with unchanged data still announces again. A record whose announcement fails is not
// stored.
TEST_F(ServicesTest, RefetchFailureKeepsTheRecord) {
  ASSERT_TRUE(run(session::login(*app_, "candidate", "password")));
  server_.override_route("GET", "/api/user", {.drop = true});
  auto r = run(user::refresh_user(*app_));
  ASSERT_FALSE(r);
  EXPECT_TRUE(user::current_user(*app_));
  EXPECT_EQ(update_user_events(), 1u);
  // An unchanged record is still stored and announced again.
  server_.clear_overrides();
  ASSERT_TRUE(run(user::refresh_user(*app_)));
  EXPECT_EQ(update_user_events(), 2u);
  // A record that cannot be announced is not stored either.
  server_.update_contest([](test::ContestData& c) { c.candidate_name = "Renamed"; });
  // With emits failing, refresh reports WindowShell and keeps the old name, because the
  // announcement comes before storage.
  port_->fail_emits(true);
  auto unannounced = run(user::refresh_user(*app_));
  port_->fail_emits(false);
  ASSERT_FALSE(unannounced);
  EXPECT_EQ(unannounced.error().kind(), AppError::Kind::WindowShell);
  EXPECT_NE(user::current_user(*app_)->name, "Renamed");
}

// The head is delayed by 600ms, so synced_at should sit halfway between sending and the head's
// arrival. It must be at least 300ms after sending, and at most half the whole round trip plus
// 150ms. For example, a 620ms round trip allows up to 460ms.
TEST_F(ServicesTest, ServerTimeUsesTheMidpointOfTheAnswerHead) {
  server_.override_route("GET", "/api/time",
                         {.status = 200, .body = R"({"time":"2025-03-01T09:00:00Z"})", .delay = 600ms});
  const auto before = time::monotonic_now();
  auto sync = run(time::request_server_time(*app_));
  const auto after = time::monotonic_now();
  ASSERT_TRUE(sync) << sync.error().display();
  EXPECT_EQ(sync->server_time, (json::DateTime{1'740'819'600, 0}));
  // Halfway to the delayed head: at least half the delay after sending, and well before the
  // head itself (slack for scheduling on a busy machine).
  EXPECT_GE(sync->synced_at - before, 300ms);
  EXPECT_LE(sync->synced_at - before, (after - before) / 2 + 150ms);
}

TEST_F(ServicesTest, GetTimeFollowsTheServerClock) {
  // The fake clock is fixed at 2025-03-01T09:00:00Z. get_time must return a "Z"-suffixed time less
  // than a minute past it.
  server_.set_time(test::Clock::time_point{std::chrono::seconds{1'740'819'600}});
  ASSERT_TRUE(run(time::refresh_server_time(*app_)));
  auto text = time::get_time(*app_);
  ASSERT_EQ(text.back(), 'Z');
  auto parsed = json::parse_date_time(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_GE(parsed->seconds, 1'740'819'600);
  EXPECT_LT(parsed->seconds, 1'740'819'600 + 60);
}

// The server answers 500, and sync is run once for each dialog answer. Retry must restart the
// shell without calling the exit callback. Quit must exit with code 0 through both the port and
// the callback. Neither answer creates a TimeState.
TEST_F(ServicesTest, StartupSyncFailureAsksAndRestartsOrQuits) {
  server_.override_route("GET", "/api/time", {.status = 500, .body = "down"});
  for (bool retry : {true, false}) {
    auto port = std::make_shared<core::FakeWindowPort>();
    core::App fresh(rt_, port);
    auth::HttpSettings settings;
    settings.base_url = server_.base_url();
    settings.store = std::make_shared<credentials::MemoryStore>();
    settings.release_checks = false;
    ASSERT_TRUE(auth::init_http(fresh, settings));
    log::Capture capture(log::Level::debug);
    // Each dialog shown, in order; exactly one is expected per attempt.
    std::vector<time::ConnectFailureDialog> asked;
    std::vector<int> exits;
    bool synced = time::sync_server_time(
        fresh,
        [&](const time::ConnectFailureDialog& d) {
          asked.push_back(d);
          return retry;
        },
        [&](int code) { exits.push_back(code); });
    EXPECT_FALSE(synced);
    EXPECT_FALSE(fresh.state<time::TimeState>());
    EXPECT_TRUE(capture.contains("failed to connect server: "));
    ASSERT_EQ(asked.size(), 1u);
    // The dialog texts are compared byte for byte as shown.
    EXPECT_EQ(asked[0].title, "연결 실패");
    EXPECT_EQ(asked[0].message, "현재 서버에 연결할 수 없습니다. 대회 기간이 아니거나, 인터넷 연결이 불안정할 수 있습니다.");
    EXPECT_EQ(asked[0].retry_label, "다시 시도");
    EXPECT_EQ(asked[0].quit_label, "종료");
    if (retry) {
      EXPECT_EQ(port->operations(), std::vector<std::string>{"restart"});
      EXPECT_TRUE(exits.empty());
    } else {
      EXPECT_EQ(port->operations(), std::vector<std::string>{"exit 0"});
      EXPECT_EQ(exits, std::vector<int>{0});
    }
  }
}

TEST_F(ServicesTest, ResumeFailureKeepsThePreviousClock) {
  server_.set_time(test::Clock::time_point{std::chrono::seconds{1'740'819'600}});
  // The initial sync must succeed: the dialog would answer quit, and any exit fails the test.
  ASSERT_TRUE(time::sync_server_time(*app_, [](const auto&) { return false; }, [](int) { FAIL(); }));
  auto before = app_->state<time::TimeState>()->sync();
  server_.override_route("GET", "/api/time", {.drop = true});
  log::Capture capture(log::Level::debug);
  // The result is ignored; the failure is only logged and the last sync is kept.
  run(time::refetch_time_on_resume(*app_));
  EXPECT_TRUE(capture.contains("failed to refetch time on resume: "));
  auto after = app_->state<time::TimeState>()->sync();
  EXPECT_EQ(after.server_time, before.server_time);
  EXPECT_EQ(after.synced_at, before.synced_at);
}

TEST_F(ServicesTest, CommandsAnswerThroughTheRegistry) {
  core::CommandRegistry registry;
  register_http_commands(registry);
  ASSERT_TRUE(run(time::refresh_server_time(*app_)));
  // Dispatches with a "setup" caller context and waits up to 20s for the reply callback. The
  // promise sits behind a shared pointer so the copied callback can fulfil it.
  auto call = [&](const std::string& name, json::Value args) {
    auto reply = std::make_shared<std::promise<core::Reply>>();
    auto answered = reply->get_future();
    registry.dispatch(*app_, core::CallContext{"setup"}, name, args, [reply](core::Reply r) { reply->set_value(std::move(r)); });
    EXPECT_EQ(answered.wait_for(20s), std::future_status::ready) << name;
    return answered.get();
  };

  // Before login there is no record, so the page gets an UNKNOWN message with empty args.
  auto user = call("get_user", json::Value::object());
  EXPECT_FALSE(user.ok);
  EXPECT_EQ(user.value(), json::Value::parse(R"({"args":[],"message":"UNKNOWN"})"));

  auto now = call("get_time", json::Value::object());
  ASSERT_TRUE(now.ok);
  ASSERT_TRUE(now.value().is_string());
  EXPECT_TRUE(json::parse_date_time(now.value().get<std::string>()));

  auto refused = call("login", json::Value::parse(R"({"id":"candidate","password":"nope"})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value(), json::Value::parse(R"({"args":[],"message":"UNAUTHORIZED"})"));
  auto missing = call("login", json::Value::parse(R"({"id":"candidate"})"));
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value().is_string());  // the shell's own argument refusal

  auto login = call("login", json::Value::parse(R"({"id":"candidate","password":"password"})"));
  ASSERT_TRUE(login.ok) << login.value().dump();
  EXPECT_TRUE(login.value().is_null());
  auto record = call("get_user", json::Value::object());
  ASSERT_TRUE(record.ok);
  EXPECT_EQ(record.value()["id"], "candidate");
  // The page receives the record in its own key order, not sorted.
  EXPECT_TRUE(record.json.starts_with(R"({"id":"candidate","name":)")) << record.json;
  EXPECT_NE(record.json.find(R"("contest":{"id":)"), std::string::npos) << record.json;
  auto refetched = call("refetch_user", json::Value::object());
  ASSERT_TRUE(refetched.ok);
  // The server data is unchanged, so the refetched record equals the one already stored.
  EXPECT_EQ(refetched.value(), record.value());

  auto contests = call("fetch_contest_list", json::Value::object());
  ASSERT_TRUE(contests.ok);
  ASSERT_TRUE(contests.value().is_array());
  EXPECT_FALSE(contests.value().empty());

  auto logout = call("logout", json::Value::object());
  ASSERT_TRUE(logout.ok) << logout.value().dump();
  EXPECT_FALSE(call("get_user", json::Value::object()).ok);
  // A second sign-out has no token to delete.
  auto again = call("logout", json::Value::object());
  EXPECT_FALSE(again.ok);
  // The credential-store failure reaches the page as MODULE_ERROR with no args.
  EXPECT_EQ(again.value(), json::Value::parse(R"({"args":[],"message":"MODULE_ERROR"})"));
}

// Both hand-over hooks fail. Login still keeps its token, its record and the login window. Logout
// still clears the token and the record before reporting the failure.
TEST_F(ServicesTest, HandOverFailuresKeepWhatWasDone) {
  port_->open("login");
  auth::session_hooks(*app_)->update([](auth::SessionHooks& h) {
    h.create_initial_window = [](core::App) -> runtime::awaitable<Result<void>> {
      co_return std::unexpected(AppError::wrap(AppError::Kind::WindowShell, "no window"));
    };
    h.after_logout = [](core::App) -> runtime::awaitable<Result<void>> {
      co_return std::unexpected(AppError::wrap(AppError::Kind::WindowShell, "no window"));
    };
  });
  auto in = run(session::login(*app_, "candidate", "password"));
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().kind(), AppError::Kind::WindowShell);
  EXPECT_TRUE(stored_token());             // the token stays stored
  EXPECT_TRUE(user::current_user(*app_));  // and so does the fetched record
  EXPECT_TRUE(port_->exists("login"));     // the login window stays

  auto out = run(session::logout(*app_));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), AppError::Kind::WindowShell);
  EXPECT_FALSE(stored_token());
  EXPECT_FALSE(user::current_user(*app_));
}

}  // namespace
}  // namespace vorla::services
