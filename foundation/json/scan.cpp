// The passes of scan.hpp. A failure is told by the parse itself, so its text is the parse's.
// Strings, the bulk of large messages, are scanned sixteen bytes at a time.

#include "json/scan.hpp"

#include "json/detail/cursor.hpp"
#include "json/detail/escape.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorla::json {
namespace {

// The first byte at or after p that a string cannot hold as it is: a quote, a backslash, a
// control character or a byte above 0x7F.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes above 0x7F count as below 0x20.
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

// Length of the valid UTF-8 sequence at p (the parse's rules: shortest form, no surrogates, at
// most U+10FFFF), or 0.
std::size_t utf8_length(const char* p, const char* end) {
  auto c = static_cast<unsigned char>(*p);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < need) return 0;
  for (std::size_t i = 1; i < need; ++i) {
    auto b = static_cast<unsigned char>(p[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return need;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decoded string as the writer writes it: only the escapes JSON requires.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    p = skip_plain(p, end);
    out.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Decoded text is valid UTF-8; anything else would be written as the writer does.
      std::size_t n = utf8_length(p, end);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++p;
        continue;
      }
      out.append(p, n);
      p += n;
      continue;
    }
    detail::append_escape(out, c);
    ++p;
  }
  out += '"';
}

// A finite double from a number token, as the parse reads it; false when it overflows.
bool token_double(std::string_view text, double& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  std::string copy(text);
  out = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(out);
}

// The scanner. With `Canonical`, every value is also written out in the writer's compact form.
template <bool Canonical>
class Scan {
 public:
  explicit Scan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(std::string* out) {
    if (bom()) return false;
    if (!value(out)) return false;
    ws();
    return p_ == end_;
  }

  // The members of the top-level object, values as text; the first member named `wanted` is
  // also written to `canonical` (if any) as it is scanned.
  bool members(std::vector<MemberText>& out, std::string_view wanted = {}, std::string* canonical = nullptr) {
    if (bom()) return false;
    ws();
    if (p_ == end_ || *p_ != '{') return false;
    ++p_;
    ++depth_;
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        ws();
        MemberText m;
        if (p_ == end_ || *p_ != '"' || !key(&m.key)) return false;
        ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        ws();
        const char* start = p_;
        if (canonical && m.key == wanted) {
          Scan<true> writer(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
          writer.depth_ = depth_;
          if (!writer.value(canonical)) return false;
          p_ = writer.p_;
          canonical = nullptr;
        } else if (!value(nullptr)) {
          return false;
        }
        m.value = std::string_view(start, static_cast<std::size_t>(p_ - start));
        out.push_back(std::move(m));
        ws();
        if (p_ < end_ && *p_ == ',') {
          ++p_;
          continue;
        }
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          break;
        }
        return false;
      }
    }
    ws();
    return p_ == end_;
  }

 private:
  bool bom() const {
    return end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF && static_cast<unsigned char>(p_[1]) == 0xBB &&
           static_cast<unsigned char>(p_[2]) == 0xBF;
  }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(std::string* out) {
    ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': return string(out);
      case 't': return literal("true", out);
      case 'f': return literal("false", out);
      case 'n': return literal("null", out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, std::string* out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    if (Canonical) out->append(word);
    return true;
  }

  bool number(std::string* out) {
    const char* start = p_;
    bool negative = false, integer = true;
    if (p_ < end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (!Canonical) return true;
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    // As the parse holds it: an integer that fits, else a double (an overflow as an infinity).
    char buf[24];
    if (integer && !negative) {
      uint64_t u = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), u).ec == std::errc()) {
        out->append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
        return true;
      }
    } else if (integer) {
      int64_t i = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), i).ec == std::errc()) {
        out->append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
        return true;
      }
    }
    double d = 0;
    if (!token_double(text, d)) d = negative ? -HUGE_VAL : HUGE_VAL;
    *out += format_double(d);
    return true;
  }

  // One escape after the backslash at p_; its code point, or -1.
  long escape() {
    ++p_;
    if (p_ == end_) return -1;
    char e = *p_++;
    switch (e) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'u': break;
      default: return -1;
    }
    auto hex4 = [&](uint32_t& v) {
      if (end_ - p_ < 4) return false;
      v = 0;
      for (int i = 0; i < 4; ++i) {
        int h = hex_value(p_[i]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      p_ += 4;
      return true;
    };
    uint32_t cp = 0;
    if (!hex4(cp)) return -1;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return -1;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t lo = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return -1;
      p_ += 2;
      if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return -1;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    return static_cast<long>(cp);
  }

  // p_ at the opening quote of a key; `decoded` (if any) gets its value.
  bool key(std::string* decoded) {
    ++p_;
    for (;;) {
      const char* run = p_;
      p_ = skip_plain(p_, end_);
      if (decoded) decoded->append(run, p_);
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = utf8_length(p_, end_);
        if (n == 0) return false;
        if (decoded) decoded->append(p_, n);
        p_ += n;
        continue;
      }
      long cp = escape();
      if (cp < 0) return false;
      if (decoded) append_utf8(*decoded, static_cast<char32_t>(cp));
    }
  }

  // p_ at the opening quote of a string value; `out` (if any) gets its written form. What the
  // writer writes as it came (plain bytes, UTF-8, the short escapes) is copied in runs.
  bool string(std::string* out) {
    ++p_;
    if (Canonical) *out += '"';
    const char* run = p_;
    for (;;) {
      p_ = skip_plain(p_, end_);
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (Canonical) {
          out->append(run, p_);
          *out += '"';
        }
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = utf8_length(p_, end_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (end_ - p_ >= 2) {
        char e = p_[1];
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          p_ += 2;
          continue;
        }
      }
      // "\/" and "\u": written otherwise.
      if (Canonical) out->append(run, p_);
      long cp = escape();
      if (cp < 0) return false;
      if (Canonical) {
        if (cp < 0x20 || cp == '"' || cp == '\\')
          detail::append_escape(*out, static_cast<unsigned char>(cp));
        else
          append_utf8(*out, static_cast<char32_t>(cp));
      }
      run = p_;
    }
  }

  bool open() { return ++depth_ <= detail::MAX_DEPTH; }

  bool array(std::string* out) {
    if (!open()) return false;
    ++p_;
    if (Canonical) *out += '[';
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      if (Canonical) *out += ']';
      return true;
    }
    for (bool first = true;; first = false) {
      if (Canonical && !first) *out += ',';
      if (!value(out)) return false;
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        --depth_;
        if (Canonical) *out += ']';
        return true;
      }
      return false;
    }
  }

  struct Member {
    std::string key;                // decoded, for the order
    std::size_t at = 0, size = 0;   // its written form ("key":value) in the output
  };

  bool object(std::string* out) {
    if (!open()) return false;
    ++p_;
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      if (Canonical) *out += "{}";
      return true;
    }
    // Members are written as they come, then put in key order in place.
    std::vector<Member> members;
    std::size_t region = 0;
    if (Canonical) {
      *out += '{';
      region = out->size();
    }
    for (;;) {
      ws();
      if (p_ == end_ || *p_ != '"') return false;
      Member m;
      if (!key(Canonical ? &m.key : nullptr)) return false;
      ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (Canonical) {
        if (!members.empty()) *out += ',';
        m.at = out->size();
        append_escaped(*out, m.key);
        *out += ':';
      }
      if (!value(out)) return false;
      if (Canonical) {
        m.size = out->size() - m.at;
        members.push_back(std::move(m));
      }
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        --depth_;
        break;
      }
      return false;
    }
    if (!Canonical) return true;
    sort_members(*out, region, members);
    *out += '}';
    return true;
  }

  // Puts the members written from `region` on in key order, the later of equal keys kept. The
  // largest member moves within the output; only the others pass through the scratch text, so
  // a large message is not copied again at each level.
  void sort_members(std::string& out, std::size_t region, const std::vector<Member>& members) {
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < order.size(); ++i)
      if (i + 1 == order.size() || members[order[i + 1]].key != members[order[i]].key) kept.push_back(order[i]);
    bool in_place = kept.size() == members.size();
    for (std::size_t i = 0; in_place && i < kept.size(); ++i) in_place = kept[i] == i;
    if (in_place) return;
    std::size_t big = kept[0];
    for (auto k : kept)
      if (members[k].size > members[big].size) big = k;
    scratch_.clear();
    std::vector<std::size_t> saved(members.size());
    for (auto k : kept) {
      if (k == big) continue;
      saved[k] = scratch_.size();
      scratch_.append(out, members[k].at, members[k].size);
    }
    // Where each kept member goes.
    std::vector<std::size_t> target(members.size());
    std::size_t pos = region;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) ++pos;
      target[kept[i]] = pos;
      pos += members[kept[i]].size;
    }
    std::memmove(out.data() + target[big], out.data() + members[big].at, members[big].size);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      auto k = kept[i];
      if (i) out[target[k] - 1] = ',';
      if (k != big) std::memcpy(out.data() + target[k], scratch_.data() + saved[k], members[k].size);
    }
    out.resize(pos);
  }

  template <bool>
  friend class Scan;

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;
};

}  // namespace

ReadResult<void> validate(std::string_view text) {
  if (Scan<false>(text).document(nullptr)) return {};
  // The parse tells what is wrong, in its own words.
  detail::Ctx ctx;
  detail::TextIn in(text, ctx);
  if (!in.begin_document() || !in.skip() || !in.end_document()) return std::unexpected(ctx.finish());
  return {};
}

ReadResult<void> write_canonical(std::string_view text, std::string& out) {
  std::size_t mark = out.size();
  // The compact form is rarely longer than the text: one allocation, no copies as it grows.
  out.reserve(mark + text.size() + 1);
  if (Scan<true>(text).document(&out)) return {};
  out.resize(mark);
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  out += write_value(*value);
  return {};
}

std::optional<std::vector<MemberText>> object_members(std::string_view text) {
  std::vector<MemberText> members;
  if (!Scan<false>(text).members(members)) return std::nullopt;
  return members;
}

std::optional<std::vector<MemberText>> object_members(std::string_view text, std::string_view key, std::string& out) {
  std::vector<MemberText> members;
  std::size_t mark = out.size();
  out.reserve(mark + text.size() + 1);
  if (!Scan<false>(text).members(members, key, &out)) {
    out.resize(mark);
    return std::nullopt;
  }
  return members;
}

}  // namespace vorla::json
