// The base framing over a socket pair: every header rule, partial reads, the caps.
#include "services/language/framing.hpp"

#include "json/scan.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <thread>
#include <variant>

namespace vorla::services::language {
namespace {

using Descriptor = boost::asio::posix::stream_descriptor;

// What one read gave: a body, the end of the stream, or an error text.
struct Outcome {
  std::variant<std::string, std::monostate, StreamError> v;
};

// Each test runs its coroutines on this fixture's runtime through spawn_future and blocks on the
// future's result.
class Framing : public ::testing::Test {
 protected:
  runtime::Runtime rt{runtime::RuntimeOptions{2}};

  // Writes `input` (in pieces of `chunk` bytes) into one end and reads frames from the other
  // until the end of the stream or an error; `reuse` reads every frame into one kept buffer.
  std::vector<std::string> read_all(const std::string& input, std::size_t chunk = 0, bool reuse = false) {
    int fds[2];
    // The writer thread owns fds[1] and closes it when done; that close is what lets the reader
    // see the end of the stream.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread writer([fd = fds[1], input, chunk] {
      // A chunk of 0 means a single write of the whole input; for an empty input the loop never
      // runs and the reader sees only the close.
      std::size_t step = chunk ? chunk : input.size();
      for (std::size_t off = 0; off < input.size(); off += step) {
        auto n = std::min(step, input.size() - off);
        // A short or failed write ends the loop early, so the reader then sees a truncated stream.
        if (::write(fd, input.data() + off, n) != static_cast<ssize_t>(n)) break;
      }
      ::close(fd);
    });
    auto task = [](int fd, bool reuse) -> runtime::awaitable<std::vector<std::string>> {
      // The descriptor takes over fds[0] and closes it when the coroutine finishes.
      Descriptor d(co_await boost::asio::this_coro::executor, fd);
      BufferedReader reader(d);
      std::vector<std::string> out;
      std::string body;
      // The kept-buffer form reports a frame as a true result with the body left in `body`; false
      // means a clean end. Every list therefore ends in exactly one "end" or one "error: " entry.
      while (reuse) {
        auto op = read_lsp_frame(reader, body);
        auto r = co_await std::move(op);
        if (!r) {
          out.push_back("error: " + r.error().text);
          co_return out;
        }
        if (!*r) {
          out.push_back("end");
          co_return out;
        }
        out.push_back(body);
      }
      for (;;) {
        auto op = read_lsp_frame(reader);
        auto r = co_await std::move(op);
        if (!r) {
          out.push_back("error: " + r.error().text);
          co_return out;
        }
        if (!*r) {
          out.push_back("end");
          co_return out;
        }
        // The fresh-body form yields an optional body, empty at the end of the stream.
        out.push_back(**r);
      }
    };
    auto got = runtime::spawn_future(rt, task(fds[0], reuse)).get();
    writer.join();
    return got;
  }
};

TEST_F(Framing, HeaderRules) {
  struct Case {
    std::string input;
    std::vector<std::string> frames;
  };
  const std::string body17 = R"({"a":"bcdefghij"})";
  ASSERT_EQ(body17.size(), 17u);
  // Header names match case-insensitively and a bare line feed works as a line end. A space before
  // the colon or before the name means no match, and unknown or colon-less lines are skipped. A
  // leading plus is accepted, the last Content-Length counts (3, then 2, reads "{}"), a stream
  // ending inside headers is a plain end, and one ending inside a body is "early eof".
  const Case cases[] = {
      {"Content-Length: 17\r\n\r\n" + body17, {body17, "end"}},
      {"content-length: 17\r\n\r\n" + body17, {body17, "end"}},
      {"CONTENT-LENGTH:17\n\n" + body17, {body17, "end"}},
      {"Content-Length : 17\r\n\r\n" + body17, {"error: LSP frame missing Content-Length header"}},
      {" Content-Length: 17\r\n\r\n" + body17, {"error: LSP frame missing Content-Length header"}},
      {"Content-Type: x\r\nContent-Length: 17\r\n\r\n" + body17, {body17, "end"}},
      {"Content-Length: 17\r\nContent-Type: x\r\nno colon\r\n   \r\n\r\n" + body17, {body17, "end"}},
      {"Content-Length: +17\r\n\r\n" + body17, {body17, "end"}},
      {"Content-Length: -1\r\n\r\n", {"error: invalid Content-Length '-1': invalid digit found in string"}},
      {"Content-Length: \r\n\r\n", {"error: invalid Content-Length '': cannot parse integer from empty string"}},
      {"Content-Length: +\r\n\r\n", {"error: invalid Content-Length '+': invalid digit found in string"}},
      {"Content-Length: 99999999999999999999\r\n\r\n",
       {"error: invalid Content-Length '99999999999999999999': number too large to fit in target type"}},
      {"Content-Length: 3\r\nContent-Length: 2\r\n\r\n{}", {"{}", "end"}},
      {"\r\n", {"error: LSP frame missing Content-Length header"}},
      {"Content-Length: 5\r\nContent-Ty", {"end"}},
      {"Content-Length: 5\r\n", {"end"}},
      {"Content-Length: 5\r\n\r\n{}", {"error: early eof"}},
      {"Content-Length: 0\r\n\r\nContent-Length: 2\r\n\r\n{}", {"", "{}", "end"}},
      {"Content-Type: \xff\r\n\r\n", {"error: stream did not contain valid UTF-8"}},
      {"", {"end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.frames) << c.input;
}

TEST_F(Framing, DripsBurstsAndCaps) {
  std::string burst;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    std::string body = R"({"n":)" + std::to_string(i) + "}";
    burst += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    expected.push_back(body);
  }
  expected.push_back("end");
  EXPECT_EQ(read_all(burst), expected);
  // A 1-byte drip gives the same frames as one write.
  std::string some = burst.substr(0, 460);
  EXPECT_EQ(read_all(some, 1), read_all(some));
  EXPECT_EQ(read_all(some, 7), read_all(some));

  // A length above the cap is refused before any body byte is held.
  auto huge = read_all("Content-Length: 18446744073709551615\r\n\r\n{}");
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_NE(huge[0].find("exceeds the limit"), std::string::npos);
  // An endless header line is cut at the cap.
  auto long_line = read_all("X-Junk: " + std::string(MAX_LSP_HEADER_LINE_BYTES + 10, 'a') + "\r\n\r\n");
  ASSERT_EQ(long_line.size(), 1u);
  EXPECT_NE(long_line[0].find("longer than"), std::string::npos);
}

// The decoder alone, the input cut in two at every place: the same frames, whatever the cut.
std::vector<std::string> decode_cut(std::string_view input, std::size_t cut, LspFrameDecoder decoder) {
  std::vector<std::string> out;
  std::string body;
  for (auto piece : {input.substr(0, cut), input.substr(cut)}) {
    while (!piece.empty()) {
      auto fed = decoder.feed(piece, body);
      EXPECT_GT(fed.used, 0u);
      piece.remove_prefix(fed.used);
      if (fed.frame) out.push_back(body);
      if (fed.error) out.push_back("error: " + fed.error->text);
    }
  }
  auto end = decoder.finish();
  out.push_back(end ? "error: " + end->text : "end");
  return out;
}

TEST(FrameDecoder, AnyCutAndTheCapsAtTheirEdges) {
  struct Case {
    std::string input;
    std::vector<std::string> frames;
  };
  // Caps of 20 bytes for a header line (with its line feed) and 4 for a body.
  const Case cases[] = {
      {"Content-Type: x\r\nContent-Length: 2\r\n\r\n{}Content-Length: 0\r\n\r\nContent-Length: 3\r\n\r\n[1",
       {"{}", "", "error: early eof"}},
      {"X: " + std::string(16, 'a') + "\nContent-Length: 4\r\n\r\nabcd", {"abcd", "end"}},
      {"X: " + std::string(17, 'a') + "\n\r\n", {"error: LSP header line longer than 20 bytes", "end"}},
      {"X: " + std::string(18, 'a'), {"error: LSP header line longer than 20 bytes", "end"}},
      {"Content-Length: 5\r\n\r\nabcde", {"error: LSP frame of 5 bytes exceeds the limit of 4 bytes", "end"}},
      // After an error nothing more comes out: the rest is drained.
      {"\r\nContent-Length: 1\r\n\r\na", {"error: LSP frame missing Content-Length header", "end"}},
      // A last header line without its line feed still has to keep the rules.
      {"Content-Length: x", {"error: invalid Content-Length 'x': invalid digit found in string"}},
      {"Content-Length: 1\r\nX-\xff", {"error: stream did not contain valid UTF-8"}},
      {"Content-Length: 1\r\nX-", {"end"}},
  };
  // Cuts at 0 and at the full size give one empty piece, which the inner loop skips, so those two
  // cases feed the whole input in one piece.
  for (const auto& c : cases)
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut)
      EXPECT_EQ(decode_cut(c.input, cut, LspFrameDecoder(20, 4)), c.frames) << c.input << " cut at " << cut;
}

TEST_F(Framing, LargeBodiesReadStraightIntoTheBody) {
  // Bodies around and well above the buffer, a small one after a large one in the same kept
  // buffer, and a stream that ends inside a large body.
  std::string input;
  std::vector<std::string> expected;
  // 'a' + size % 26 gives neighbouring bodies different letters, so a body spilling into the next
  // one shows up as a mismatch.
  for (std::size_t size : {300000u, 5u, 70000u, 8191u, 8192u, 8193u, 0u, 65536u}) {
    std::string body(size, static_cast<char>('a' + size % 26));
    input += "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body;
    expected.push_back(body);
  }
  expected.push_back("end");
  for (bool reuse : {false, true}) {
    EXPECT_EQ(read_all(input, 0, reuse), expected);
    EXPECT_EQ(read_all(input, 4093, reuse), expected);
    // The stream ends 50000 bytes into a declared 100000-byte body, in both buffer modes.
    EXPECT_EQ(read_all("Content-Length: 100000\r\n\r\n" + std::string(50000, 'x'), 777, reuse),
              std::vector<std::string>{"error: early eof"});
  }
}

TEST_F(Framing, WritesLargeFramesWholeThroughAFullPipe) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // A 1 << 20-byte string makes the frame far larger than a socket buffer, so the writer has to
  // wait for the reader.
  const json::Value big = json::Value::object({{"text", std::string(1 << 20, 'y')}, {"n", 1}});
  const json::Value small = json::Value::object({{"n", 2}});
  const std::string expected = encode_lsp_frame(big) + encode_lsp_frame(small) + encode_lsp_frame(big);
  // A slow reader: the writer finds the socket full and goes on when there is room.
  std::string got;
  // The reader stops once it has every expected byte or when read returns 0 or an error.
  std::thread reader([fd = fds[0], &got, want = expected.size()] {
    char buf[4096];
    while (got.size() < want) {
      auto n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  auto task = [](int fd, const json::Value& big, const json::Value& small) -> runtime::awaitable<bool> {
    Descriptor d(co_await boost::asio::this_coro::executor, fd);
    std::string scratch;
    bool ok = true;
    for (const auto* m : {&big, &small, &big}) {
      // The same scratch string serves all three writes.
      auto op = write_lsp_frame(d, *m, scratch);
      // Once one write fails, ok stays false and the remaining operations are never awaited.
      ok = ok && (co_await std::move(op)).has_value();
    }
    co_return ok;
  };
  EXPECT_TRUE(runtime::spawn_future(rt, task(fds[1], big, small)).get());
  reader.join();
  ::close(fds[0]);
  // EXPECT_TRUE on == is used instead of EXPECT_EQ, so a failure prints the two sizes rather than
  // megabytes of text.
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

// Bodies wrapped in the reader's own text: the prefix is not counted, however the bytes are cut,
// and the last bytes of a body come with room after them, so the reader can close its text
// without growing the body again.
TEST(FrameDecoder, WrappedBodies) {
  const std::string input = "Content-Length: 2\r\n\r\n{}Content-Length: 0\r\n\r\nContent-Length: 3\r\n\r\n[1]";
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    LspFrameDecoder decoder(20, 4);
    // Each body gets "<<" in front and at least 1 spare byte of capacity after it. The body cap of
    // 4 covers only the received bytes: "<<[1]" is 5 bytes, but its 3-byte body is within the cap.
    decoder.wrap_bodies("<<", 1);
    std::vector<std::string> out;
    std::string body;
    for (std::string_view piece : {std::string_view(input).substr(0, cut), std::string_view(input).substr(cut)}) {
      while (!piece.empty()) {
        auto fed = decoder.feed(piece, body);
        piece.remove_prefix(fed.used);
        if (fed.error) out.push_back("error: " + fed.error->text);
        if (!fed.frame) continue;
        EXPECT_GT(body.capacity(), body.size()) << "cut at " << cut;
        out.push_back(body);
      }
    }
    EXPECT_EQ(out, (std::vector<std::string>{"<<{}", "<<", "<<[1]"})) << "cut at " << cut;
  }
}

TEST_F(Framing, WrappedLargeBodiesComeWithRoomForTheirEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::string input;
  const std::vector<std::size_t> sizes{300000, 5, 8192, 1 << 20};
  for (auto size : sizes) input += "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'z');
  std::thread writer([fd = fds[1], &input] {
    for (std::size_t off = 0; off < input.size(); off += 4093) {
      auto n = std::min<std::size_t>(4093, input.size() - off);
      if (::write(fd, input.data() + off, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
  });
  auto task = [](int fd) -> runtime::awaitable<std::vector<std::pair<std::size_t, bool>>> {
    Descriptor d(co_await boost::asio::this_coro::executor, fd);
    BufferedReader reader(d);
    LspFrameDecoder decoder;
    // The default caps must admit the 1 << 20-byte body used here.
    decoder.wrap_bodies("prefix:", 1);
    std::vector<std::pair<std::size_t, bool>> out;  // body size, room for one more byte
    for (;;) {
      std::string body;
      auto op = reader.read_frame(decoder, body);
      auto r = co_await std::move(op);
      // An error and the end both stop the loop; either one shows up as fewer entries than sizes.
      if (!r || !*r) co_return out;
      // Checks for the 7-byte prefix followed only by 'z'; any other body records size 0, so the
      // size check fails.
      bool whole = body.starts_with("prefix:") && body.find_first_not_of('z', 7) == std::string::npos;
      out.emplace_back(whole ? body.size() - 7 : 0, body.capacity() > body.size());
    }
  };
  auto got = runtime::spawn_future(rt, task(fds[0])).get();
  writer.join();
  ASSERT_EQ(got.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(got[i].first, sizes[i]);
    EXPECT_TRUE(got[i].second) << sizes[i];
  }
}

// Texts for the passes below: values built from awkward pieces, half of them damaged.
class TextMaker {
 public:
  std::string make() {
    std::string t = value(0);
    // The two damage steps are independent, so a text stays undamaged with a chance of 1/2 × 2/3 =
    // 1/3.
    if (pick(2)) t = damage(t);
    if (pick(3) == 0) t = damage(t);
    return t;
  }

 private:
  // Uniform in [0, n - 1]; pick(1) is always 0.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string string() {
    static const char* pieces[] = {"a", " ", "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\r", "\\u0000", "\\u001f",
                                   "\\u0041", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                   "\x7f", "\\u007f", "\\u2028", "\\u0022", "\\u005c"};
    std::string s = "\"";
    // With a chance of 1/4 a string gets up to 39 pieces; otherwise it gets up to 5.
    int n = pick(4) == 0 ? pick(40) : pick(6);
    for (int i = 0; i < n; ++i) {
      s += pieces[pick(std::size(pieces))];
      if (pick(3) == 0) s += std::string(pick(20), 'x');
    }
    return s + "\"";
  }
  std::string value(int depth) {
    static const char* numbers[] = {"0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616",
                                    "-9223372036854775808", "-9223372036854775809", "1.5", "-0.0", "1e400", "-1e400",
                                    "1e-400", "2.5e10", "1E+2", "1e15", "0.1", "5e-324"};
    static const char* keys[] = {"\"a\"", "\"b\"", "\"\"", "\"\\u0061\"", "\"\xc3\xa9\"", "\"B\"", "\"a\\n\"", "\"zz\""};
    // At most one whitespace byte, chosen once and reused at every slot of this value.
    std::string ws = pick(4) == 0 ? std::string(1, " \n\t\r"[pick(4)]) : "";
    // Above depth 5 only the scalar cases 0 to 2 can be drawn, so containers nest at most six
    // deep. Objects take two of the six cases and arrays one.
    switch (depth > 5 ? pick(3) : pick(6)) {
      case 0: return ws + string();
      case 1: return ws + numbers[pick(std::size(numbers))];
      case 2: return std::string(std::array{"true", "false", "null"}[pick(3)]);
      case 3:
      case 4: {
        std::string s = "{" + ws;
        // The key list contains "a" both plain and escaped, and keys are drawn with repeats, so
        // duplicate keys under different spellings are common.
        for (int i = 0, n = pick(5); i < n; ++i) s += (i ? "," : "") + ws + keys[pick(std::size(keys))] + ws + ":" + value(depth + 1);
        return s + ws + "}";
      }
      default: {
        std::string s = "[";
        for (int i = 0, n = pick(5); i < n; ++i) s += (i ? "," : "") + value(depth + 1);
        return s + "]";
      }
    }
  }
  // One of five edits: erase a byte, insert one, overwrite one, cut the text at a point, or
  // prepend three fixed bytes. A cut at 0 leaves an empty text, which a second damage leaves as it
  // is.
  std::string damage(std::string s) {
    if (s.empty()) return s;
    static const char bytes[] = {'"', '\\', ',', ':', '{', '}', '[', ']', '\0', '\x1f', '\xff', '\xc3', '\xed', 'u', '0', '-', ' ', 'e', '.'};
    std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(s.size())));
    switch (pick(5)) {
      case 0: s.erase(at, 1); break;
      case 1: s.insert(at, 1, bytes[pick(std::size(bytes))]); break;
      case 2: s[at] = bytes[pick(std::size(bytes))]; break;
      case 3: s.resize(at); break;
      default: s = "\xef\xbb\xbf" + s;
    }
    return s;
  }
  // A fixed seed makes the 20000 generated texts the same on every run.
  std::mt19937 rng_{20240611};
};

// The passes over a text that build no value accept exactly what the strict parse accepts, fail
// with its texts, and write what the writer writes of the parsed value.
TEST(FramingText, TextPassesAgreeWithTheParse) {
  // Both bracket depths, 128 and 127, must get the same verdict from every pass.
  std::vector<std::string> texts = {
      R"({"a":[1,2.5,-0,1e400,"x\u00e9\ud83d\ude00"],"b":null,"a":true})", " [0,0 ] ", "\"\xe2\x82\xac\"", "", "{", "[1,]",
      "{\"a\" 1}", "01", "\"\\ud800\"", "\"\xc3\"", "\"tab\there\"", "\xef\xbb\xbf{}", "{} {}", "nul",
      std::string(128, '[') + std::string(128, ']'), std::string(127, '[') + std::string(127, ']'),
      R"({"params":{"text":")" + std::string(100000, 'y') + R"(\n\"q\"\/"},"jsonrpc":"2.0","id":1,"id":2})"};
  TextMaker maker;
  for (int i = 0; i < 20000; ++i) texts.push_back(maker.make());
  for (const auto& text : texts) {
    auto parsed = json::parse(text);
    auto checked = json::validate(text);
    // write_canonical appends after "kept:", so a failure must leave the prefix untouched and a
    // success must add exactly the writer's text.
    std::string written = "kept:";
    auto canonical = json::write_canonical(text, written);
    ASSERT_EQ(checked.has_value(), parsed.has_value()) << text;
    ASSERT_EQ(canonical.has_value(), parsed.has_value()) << text;
    auto members = json::object_members(text);
    // Member listing succeeds only for texts that parse to an object.
    ASSERT_EQ(members.has_value(), parsed && parsed->is_object()) << text;
    if (!members) {
      std::string body = "kept:";
      EXPECT_FALSE(json::object_members(text, "a", body)) << text;
      EXPECT_EQ(body, "kept:") << text;
    }
    if (!parsed) {
      EXPECT_EQ(checked.error().message, parsed.error().message) << text;
      EXPECT_EQ(canonical.error().message, parsed.error().message) << text;
      EXPECT_EQ(written, "kept:");
      continue;
    }
    EXPECT_EQ(written, "kept:" + json::write_value(*parsed)) << text;
    if (!members) continue;
    // Members in order, each as the text that parses to the value.
    std::size_t n = 0;
    for (const auto& m : *members) {
      auto value = json::parse(m.value);
      ASSERT_TRUE(value) << text;
      // members lists every occurrence of a duplicate key, and each occurrence is counted, so n
      // equals the list size.
      if (parsed->contains(m.key)) ++n;
    }
    EXPECT_EQ(n, members->size());
    // One member written as it is scanned: the same members, and the first one of that name as
    // write_canonical writes it.
    for (std::string key : {"a", "params", "b"}) {
      std::string body = "kept:";
      // The body receives the canonical form of the first member with this key, or stays "kept:"
      // when no member has it.
      auto with = json::object_members(text, key, body);
      ASSERT_TRUE(with) << text;
      ASSERT_EQ(with->size(), members->size()) << text;
      std::string expected = "kept:";
      for (std::size_t i = 0; i < members->size(); ++i) {
        EXPECT_EQ((*with)[i].key, (*members)[i].key) << text;
        EXPECT_EQ((*with)[i].value, (*members)[i].value) << text;
      }
      for (const auto& m : *members)
        if (m.key == key) {
          ASSERT_TRUE(json::write_canonical(m.value, expected)) << text;
          break;
        }
      EXPECT_EQ(body, expected) << text;
    }
  }
}

TEST(FramingText, WriterAndValueRules) {
  auto msg = json::parse(R"({"jsonrpc": "2.0", "method": "initialized", "params": {}})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(encode_lsp_frame(*msg),
            "Content-Length: 52\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
  auto dup = json::parse(R"({"b": 1, "a": "\u00e9\t", "b": 2})");
  ASSERT_TRUE(dup);
  // The later "b" wins, keys come out sorted, the tab is escaped, and the two-byte character is
  // written raw, giving 18 bytes.
  EXPECT_EQ(encode_lsp_frame(*dup), "Content-Length: 18\r\n\r\n{\"a\":\"\xc3\xa9\\t\",\"b\":2}");
  // A leading multibyte whitespace sequence is trimmed along with the ASCII space and the CR LF.
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80 17\r\n"), "17");
  // Leading zeros are accepted in a length value.
  EXPECT_EQ(parse_content_length_value("0017"), 17u);
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  // A three-byte sequence can still be refused even when it has a lead byte and continuation
  // bytes.
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
}

}  // namespace
}  // namespace vorla::services::language
