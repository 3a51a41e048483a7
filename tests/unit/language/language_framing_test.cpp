// The base framing over a socket pair: every header rule, partial reads, the caps.
#include "services/language/framing.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <variant>

namespace vorla::services::language {
namespace {

using Descriptor = boost::asio::posix::stream_descriptor;

// What one read gave: a body, the end of the stream, or an error text.
struct Outcome {
  std::variant<std::string, std::monostate, StreamError> v;
};

class Framing : public ::testing::Test {
 protected:
  runtime::Runtime rt{runtime::RuntimeOptions{2}};

  // Writes `input` (in pieces of `chunk` bytes) into one end and reads frames from the other
  // until the end of the stream or an error.
  std::vector<std::string> read_all(const std::string& input, std::size_t chunk = 0) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread writer([fd = fds[1], input, chunk] {
      std::size_t step = chunk ? chunk : input.size();
      for (std::size_t off = 0; off < input.size(); off += step) {
        auto n = std::min(step, input.size() - off);
        if (::write(fd, input.data() + off, n) != static_cast<ssize_t>(n)) break;
      }
      ::close(fd);
    });
    auto task = [](int fd) -> runtime::awaitable<std::vector<std::string>> {
      Descriptor d(co_await boost::asio::this_coro::executor, fd);
      BufferedReader reader(d);
      std::vector<std::string> out;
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
        out.push_back(**r);
      }
    };
    auto got = runtime::spawn_future(rt, task(fds[0])).get();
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
  for (auto piece : {input.substr(0, cut), input.substr(cut)}) {
    while (!piece.empty()) {
      auto fed = decoder.feed(piece);
      EXPECT_GT(fed.used, 0u);
      piece.remove_prefix(fed.used);
      if (fed.out) out.push_back(*fed.out ? **fed.out : "error: " + fed.out->error().text);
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
  for (const auto& c : cases)
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut)
      EXPECT_EQ(decode_cut(c.input, cut, LspFrameDecoder(20, 4)), c.frames) << c.input << " cut at " << cut;
}

TEST(FramingText, WriterAndValueRules) {
  auto msg = json::parse(R"({"jsonrpc": "2.0", "method": "initialized", "params": {}})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(encode_lsp_frame(*msg),
            "Content-Length: 52\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
  auto dup = json::parse(R"({"b": 1, "a": "\u00e9\t", "b": 2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(encode_lsp_frame(*dup), "Content-Length: 18\r\n\r\n{\"a\":\"\xc3\xa9\\t\",\"b\":2}");
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80 17\r\n"), "17");
  EXPECT_EQ(parse_content_length_value("0017"), 17u);
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
}

}  // namespace
}  // namespace vorla::services::language
