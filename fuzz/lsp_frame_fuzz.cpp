// Fuzz entry for the framing of the language servers' output. The decoder, fed the stream in
// pieces whose sizes the input picks (for half the inputs with body bytes appended directly, as
// the reader does with a large body), gives the same frames, error and end as the stream in one
// piece, and as a plain reading of the header rules over the whole stream. Every body is within
// the cap and reads back alone; after an error nothing more comes out.
//
// Input: byte 0 picks the piece sizes, byte 1 small caps (or the real ones), the rest is the
// stream.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "services/language/frame_decoder.hpp"

using vorla::fuzz::check;
namespace lang = vorla::services::language;

namespace {

struct Caps {
  std::size_t header_line;
  uint64_t body;
};

struct Outcome {
  std::vector<std::string> bodies;
  std::optional<std::string> error;  // none: the stream ended where a frame may end

  bool operator==(const Outcome&) const = default;
};

// Sizes of 1 to 16 bytes, now and then up to 4 KiB, from a small generator.
std::vector<std::size_t> piece_sizes(uint8_t seed, std::size_t total) {
  std::vector<std::size_t> sizes;
  uint32_t x = 0x9E3779B9u ^ (seed * 0x01000193u);
  while (total > 0) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::size_t n = (x & 0x70) == 0 ? 1 + (x >> 8) % 4096 : 1 + (x >> 8) % 16;
    if (seed == 0) n = 1;  // a drip
    n = std::min(n, total);
    sizes.push_back(n);
    total -= n;
  }
  return sizes;
}

// With `direct`, the bytes of a body under way are appended to it by hand, as the reader does
// with a large rest, and the decoder is told with an empty feed.
Outcome decode(std::string_view stream, const std::vector<std::size_t>& sizes, Caps caps, bool direct = false) {
  lang::LspFrameDecoder decoder(caps.header_line, caps.body);
  Outcome got;
  std::string body;  // one string for every frame, as the reader keeps it
  auto take = [&](const lang::LspFrameDecoder::Fed& fed) {
    check(!(fed.frame && fed.error));
    if (!fed.frame && !fed.error) return;
    check(!got.error);  // after an error the rest is drained
    check(decoder.body_missing(body) == 0);
    if (fed.frame) {
      check(body.size() <= caps.body);
      got.bodies.push_back(body);
    } else {
      got.error = fed.error->text;
    }
  };
  std::size_t off = 0;
  for (auto size : sizes) {
    std::string_view piece = stream.substr(off, size);
    off += size;
    while (!piece.empty()) {
      auto missing = decoder.body_missing(body);
      if (direct && missing > 0) {
        auto n = static_cast<std::size_t>(std::min<uint64_t>(missing, piece.size()));
        body.append(piece.data(), n);
        piece.remove_prefix(n);
        auto fed = decoder.feed({}, body);
        check(fed.used == 0 && !fed.error && fed.frame == (n == missing));
        take(fed);
        continue;
      }
      auto fed = decoder.feed(piece, body);
      check(fed.used > 0 && fed.used <= piece.size());
      check(fed.frame || fed.error || fed.used == piece.size());
      piece.remove_prefix(fed.used);
      take(fed);
    }
  }
  check(off == stream.size());
  if (auto end = decoder.finish()) {
    check(!got.error);
    got.error = end->text;
  }
  check(!decoder.finish());
  return got;
}

bool is_content_length_name(std::string_view name) {
  constexpr std::string_view NAME = "content-length";
  if (name.size() != NAME.size()) return false;
  for (std::size_t i = 0; i < NAME.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != NAME[i]) return false;
  }
  return true;
}

// The rules read plainly over the whole stream.
Outcome reference(std::string_view s, Caps caps) {
  Outcome want;
  std::size_t pos = 0;
  for (;;) {
    std::optional<uint64_t> length;
    for (;;) {
      if (pos == s.size()) return want;
      auto nl = s.find('\n', pos);
      auto end = nl == std::string_view::npos ? s.size() : nl + 1;
      auto line = s.substr(pos, end - pos);
      pos = end;
      if (line.size() > caps.header_line) {
        want.error = fmt::format("LSP header line longer than {} bytes", caps.header_line);
        return want;
      }
      if (!lang::is_valid_utf8(line)) {
        want.error = std::string(lang::INVALID_UTF8_TEXT);
        return want;
      }
      if (line == "\n" || line == "\r\n") break;
      auto colon = line.find(':');
      if (colon != 14 || !is_content_length_name(line.substr(0, 14))) continue;
      auto value = lang::trim_unicode_whitespace(line.substr(15));
      auto n = lang::parse_content_length_value(value);
      if (!n) {
        want.error = fmt::format("invalid Content-Length '{}': {}", value, n.error());
        return want;
      }
      length = *n;
    }
    if (!length) {
      want.error = "LSP frame missing Content-Length header";
      return want;
    }
    if (*length > caps.body) {
      want.error = fmt::format("LSP frame of {} bytes exceeds the limit of {} bytes", *length, caps.body);
      return want;
    }
    if (s.size() - pos < *length) {
      want.error = "early eof";
      return want;
    }
    want.bodies.emplace_back(s.substr(pos, *length));
    pos += *length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t split = data[0];
  uint8_t cap = data[1];
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  // Small caps reach the limits with small inputs; the real ones are what the reader uses.
  Caps caps = cap < 0x80 ? Caps{lang::MAX_LSP_HEADER_LINE_BYTES, lang::MAX_LSP_FRAME_BYTES}
                         : Caps{2u + (cap & 0x3Fu), static_cast<uint64_t>(cap & 0x1Fu)};

  auto whole = decode(stream, {stream.size()}, caps);
  check(decode(stream, piece_sizes(split, stream.size()), caps, (split & 1) != 0) == whole);
  check(whole == reference(stream, caps));

  // Each body, framed as the writer frames, reads back alone (when the header fits the cap).
  for (const auto& body : whole.bodies) {
    auto header = fmt::format("Content-Length: {}\r\n", body.size());
    if (header.size() > caps.header_line) continue;
    auto again = header + "\r\n" + body;
    auto one = decode(again, {again.size()}, caps);
    check(one.bodies.size() == 1 && one.bodies[0] == body && !one.error);
  }
  return 0;
}
