// Popups: the route and its query, the window, and how each result reaches its waiter.

#include <gtest/gtest.h>

#include <regex>

#include "popup_fixture.hpp"

namespace vorla::test {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// Each case pairs a query with its expected form encoding. In these cases letters, digits and the
// four bytes *-._ pass through, and a space becomes +. Every other byte, including ~, a multibyte
// sequence, NUL and newline, becomes % and two upper-case hex digits. An empty query gives an
// empty string, and pairs are joined by & with their order and repeats kept.
TEST(PopupQuery, FormEncodingKeepsOnlyTheSafeBytes) {
  struct Case {
    Query query;
    std::string encoded;
  } cases[] = {
      {{}, ""},
      {{{"reason", "DUPLICATE_LOGIN"}}, "reason=DUPLICATE_LOGIN"},
      {{{"reason", "removed by admin"}}, "reason=removed+by+admin"},
      {{{"k", "*-._"}}, "k=*-._"},
      {{{"k", "~!'()+&=%/?#"}}, "k=%7E%21%27%28%29%2B%26%3D%25%2F%3F%23"},
      {{{"k", "\xED\x95\x9C a"}}, "k=%ED%95%9C+a"},  // UTF-8 bytes, upper-case hex
      {{{"a b", ""}, {"x", "1"}, {"a b", "2"}}, "a+b=&x=1&a+b=2"},  // order kept, repeats kept
      {{{"k", std::string("\0\n", 2)}}, "k=%00%0A"},
  };
  // The expected string is the trace, so a failure names the case it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(popup::encode_query(c.query), c.encoded);
  }
}

// The route is /popup/ and the kind's segment; the ? and the encoded query are added only when the
// query has pairs, as the three empty-query kinds show.
TEST(PopupRoute, SegmentAndQuery) {
  EXPECT_EQ(popup::popup_route(popup::PopupKind::kick, {{"reason", "a b"}}), "/popup/kick?reason=a+b");
  EXPECT_EQ(popup::popup_route(popup::PopupKind::survey, {}), "/popup/survey");
  EXPECT_EQ(popup::popup_route(popup::PopupKind::monitor, {}), "/popup/monitor");
  EXPECT_EQ(popup::popup_route(popup::PopupKind::network, {}), "/popup/network");
}

// The fixture has already registered a PopupState, so a second init still reports success but the
// registry keeps the first instance, and the pointer is the same before and after.
TEST(PopupState, FirstRegisteredStays) {
  PopupFixture f;
  auto first = f.app.state<popup::PopupState>();
  EXPECT_TRUE(popup::init_popup_state(f.app));
  EXPECT_EQ(f.app.state<popup::PopupState>(), first);
}

// Each open creates one window in the fake port, in call order. The label must be popup- followed
// by a version-4 UUID: a 4 starts the third group and 8, 9, a or b starts the fourth. Every window
// starts hidden, 320 by 200, without decorations, and cannot be resized, minimised or maximised.
TEST(PopupOpen, BuildsTheHiddenFixedSizeWindowAtItsRoute) {
  PopupFixture f;
  auto kick = f.open(popup::PopupKind::kick, {{"reason", "duplicate login"}});
  auto survey = f.open(popup::PopupKind::survey);

  auto created = f.port->created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].route, "/popup/kick?reason=duplicate+login");
  EXPECT_EQ(created[1].route, "/popup/survey");
  const std::regex label_form("popup-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (std::size_t i = 0; i < created.size(); ++i) {
    const auto& o = created[i];
    SCOPED_TRACE(o.label);
    EXPECT_TRUE(std::regex_match(o.label, label_form));
    EXPECT_EQ(o.label, i == 0 ? kick.label : survey.label);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 200);
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.shadow);
    EXPECT_TRUE(o.centered);
    EXPECT_TRUE(o.closable);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.minimizable);
    EXPECT_FALSE(o.maximizable);
    EXPECT_FALSE(o.fullscreen);
    EXPECT_FALSE(o.content_protected);
    EXPECT_TRUE(o.title.empty());
    EXPECT_TRUE(f.has_entry(o.label));
  }
  EXPECT_NE(kick.label, survey.label);
}

// With creation made to fail, open_popup returns a WindowShell error and leaves neither a sender
// entry nor a window behind.
TEST(PopupOpen, FailedBuildLeavesNoEntry) {
  PopupFixture f;
  f.port->fail_create("popup");
  auto handle = popup::open_popup(popup::PopupRequest{f.app, std::nullopt, {}, popup::PopupKind::monitor});
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind(), error::AppError::Kind::WindowShell);
  EXPECT_EQ(f.entries(), 0u);
  EXPECT_TRUE(f.port->labels().empty());
}

// This App never had init_popup_state run, so it has no PopupState. Opening then fails with
// ModuleError before any window is created, and resolve_popup returns false for any label.
TEST(PopupOpen, WithoutStateNothingOpens) {
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 1}};
  auto port = std::make_shared<core::FakeWindowPort>();
  core::App bare(rt, port);
  auto handle = popup::open_popup(popup::PopupRequest{bare, std::nullopt, {}, popup::PopupKind::survey});
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().error_code(), error::ErrorCode::ModuleError);
  EXPECT_TRUE(port->created().empty());
  EXPECT_FALSE(popup::resolve_popup(bare, "popup-x", true));
}

// The page's "close_popup" carries the result to the waiter; the task then closes the window,
// and the destruction's follow-up resolution finds nothing and only notes it.
TEST(PopupClose, ValueReachesTheWaiterAndTheWindowCloses) {
  // Both values are checked, so a delivered false is told apart from the false a waiter gets when
  // nothing was sent.
  for (bool value : {true, false}) {
    SCOPED_TRACE(value);
    log::Capture capture(log::Level::debug);
    PopupFixture f;
    auto handle = f.open(popup::PopupKind::survey);
    auto label = handle.label;

    // The reply is ok with a JSON null body. The task destroys the window exactly once, and the
    // resolution that follows the destruction finds no entry and logs one note.
    auto reply = f.call_close_popup(label, json::Value{{"resolved", value}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
    EXPECT_EQ(f.wait(std::move(handle)), value);

    EXPECT_FALSE(f.port->exists(label));
    auto ops = f.port->operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "destroy " + label), 1);
    EXPECT_EQ(f.entries(), 0u);
    EXPECT_EQ(notes_for(capture, label), 1u);
  }
}

// The first call delivers true and removes the entry. The second, with false, still replies ok and
// null but only logs a note, so the waiter sees true.
TEST(PopupClose, FirstResolutionWins) {
  log::Capture capture(log::Level::debug);
  PopupFixture f;
  auto handle = f.open(popup::PopupKind::kick, {{"reason", "x"}});
  auto label = handle.label;
  EXPECT_TRUE(f.call_close_popup(label, json::Value{{"resolved", true}}).ok);
  auto second = f.call_close_popup(label, json::Value{{"resolved", false}});
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.json, "null");
  EXPECT_TRUE(f.wait(std::move(handle)));
  // The second call and the window's destruction each found nothing.
  EXPECT_EQ(notes_for(capture, label), 2u);
}

// Closing b first leaves a's entry in place, so entries are kept per label and each waiter gets
// only its own value.
TEST(PopupClose, TwoPopupsKeepTheirOwnResults) {
  PopupFixture f;
  auto a = f.open(popup::PopupKind::kick, {{"reason", "a"}});
  auto b = f.open(popup::PopupKind::survey);
  ASSERT_NE(a.label, b.label);
  EXPECT_TRUE(f.call_close_popup(b.label, json::Value{{"resolved", true}}).ok);
  EXPECT_TRUE(f.has_entry(a.label));
  EXPECT_TRUE(f.call_close_popup(a.label, json::Value{{"resolved", false}}).ok);
  EXPECT_FALSE(f.wait(std::move(a)));
  EXPECT_TRUE(f.wait(std::move(b)));
}

TEST(PopupClose, UnknownCallerSucceedsWithANote) {
  log::Capture capture(log::Level::debug);
  PopupFixture f;
  auto handle = f.open(popup::PopupKind::survey);
  auto reply = f.call_close_popup("popup-not-open", json::Value{{"resolved", true}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(notes_for(capture, "popup-not-open"), 1u);
  // The open popup is untouched: the label comes from the calling window only.
  EXPECT_TRUE(f.has_entry(handle.label));
  EXPECT_TRUE(f.port->exists(handle.label));
}

// A missing key, a string and a number are each refused. Only a JSON boolean under "resolved" is
// accepted, and a refused call touches neither the entry nor the window.
TEST(PopupClose, BadArgumentIsRefusedAndThePopupStaysOpen) {
  PopupFixture f;
  auto handle = f.open(popup::PopupKind::survey);
  for (const auto& args : {json::Value::object(), json::Value{{"resolved", "true"}}, json::Value{{"resolved", 1}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(f.call_close_popup(handle.label, args).ok);
  }
  EXPECT_TRUE(f.has_entry(handle.label));
  EXPECT_TRUE(f.port->exists(handle.label));
}

// Destroying the window resolves the popup as false. The task then finds no window left, so the
// port records exactly one destroy and the log holds no note.
TEST(PopupGone, DestroyedWindowResolvesFalseWithoutANote) {
  log::Capture capture(log::Level::debug);
  PopupFixture f;
  auto handle = f.open(popup::PopupKind::monitor);
  auto label = handle.label;
  ASSERT_TRUE(f.port->destroy(label));
  EXPECT_FALSE(f.wait(std::move(handle)));
  EXPECT_EQ(f.entries(), 0u);
  // The task found no window left to destroy, so nothing resolved twice.
  EXPECT_EQ(notes_for(capture, label), 0u);
  auto ops = f.port->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "destroy " + label), 1);
}

TEST(PopupGone, DroppedSenderOrStoppedTaskGivesFalse) {
  PopupFixture f;
  // The entry goes without a value: the task sees the channel closed and still closes the window.
  auto dropped = f.open(popup::PopupKind::survey);
  {
    // Erasing the sender under the state's mutex drops it without a send. The waiter's channel
    // closes, wait gives false, and the task still destroys the window.
    auto state = f.app.state<popup::PopupState>();
    std::lock_guard lock(state->mutex);
    state->senders.erase(dropped.label);
  }
  auto label = dropped.label;
  EXPECT_FALSE(f.wait(std::move(dropped)));
  EXPECT_FALSE(f.port->exists(label));

  // The task is stopped before any result.
  auto aborted = f.open(popup::PopupKind::survey);
  // The task is aborted before any result, so wait reports false.
  aborted.task.abort();
  EXPECT_FALSE(f.wait(std::move(aborted)));
}

TEST(PopupGone, ReleasedHandleStillResolvesAndCloses) {
  PopupFixture f;
  std::string label;
  {
    auto handle = f.open(popup::PopupKind::monitor);
    label = handle.label;
  }
  // The handle was dropped at the end of the block without waiting, and the close still goes
  // through. Nothing signals when the task destroys the window, so the loop polls every 2 ms for
  // up to 60 s.
  EXPECT_TRUE(f.call_close_popup(label, json::Value{{"resolved", false}}).ok);
  auto end = std::chrono::steady_clock::now() + 60s;
  while (f.port->exists(label) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(f.port->exists(label));
}

}  // namespace
}  // namespace vorla::test
