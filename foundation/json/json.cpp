/*
 * Implements the text side of the JSON layer. TextIn decodes text token by token: strings with
 * escapes, surrogate pairs and UTF-8 checks; numbers under the JSON grammar; literals; skipping;
 * and building Value trees. ValueIn reads from a Value tree, and ParsedTextIn reads text with
 * Value number rules while charging memory against a limit. Ctx builds failure messages: syntax
 * errors carry a line and column, and value errors a dotted key and index path that the enclosing
 * levels add on the way out. The Writer formats strings, integers and shortest round-trip doubles,
 * and the date-time functions convert between "YYYY-MM-DDThh:mm:ss[.f]Z"-style text and seconds
 * since 1970 using day-count arithmetic.
 */
#include "json/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vorla::json {
namespace {

// Length of the valid UTF-8 sequence at p, or 0 when it is not one. `prefix` receives how many
// bytes form the longest valid beginning of a sequence (for lossy replacement).
size_t utf8_sequence(const unsigned char* p, const unsigned char* end, size_t* prefix = nullptr) {
  unsigned char c = *p;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 are excluded because they could only encode ASCII in two bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // After E0 the second byte must be at least A0, which rejects overlong three-byte forms.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    // F0 needs a second byte of at least 90 to reject overlong forms, and F4 allows at most 8F,
    // which caps code points at U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A continuation byte or F5–FF cannot start a sequence, so it is a one-byte invalid prefix.
    if (prefix) *prefix = 1;
    return 0;
  }
  size_t i = 1;
  for (; i < need; ++i) {
    if (p + i >= end) break;
    unsigned char b = p[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (i == need) return need;
  // prefix counts the lead byte and the continuation bytes that were valid. Example: E2 82
  // followed by 'A' returns 0 with prefix 2, so one U+FFFD replaces both bytes.
  if (prefix) *prefix = i;
  return 0;
}


int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Days since 1970-01-01 of a proleptic Gregorian date (works for any int64 year range we use).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at the end of its year.
  y -= m <= 2;
  // 400-year eras of 146097 days. The subtraction gives floor division for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1. Example: January 1 is day 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. Example: 1970-01-01 gives era 4 and doe
  // 135080, so 4·146097 + 135080 − 719468 = 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The inverse of days_from_civil. Example: 0 gives 1970-01-01, and −1 gives 1969-12-31.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. parse_date_time checks the month before calling this.
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---- errors -------------------------------------------------------------------------------

namespace detail {

void Ctx::in_key(std::string_view key) {
  // While positional_ is set, the path is left as it is.
  if (positional_) return;
  std::string seg;
  // Segments go in front, because the innermost level reports first.
  seg.reserve(key.size() + 1 + path_.size());
  seg += '.';
  seg += key;
  seg += path_;
  path_ = std::move(seg);
}

void Ctx::in_index(size_t index) {
  // An index has no leading dot. Example: "[2]" followed by ".name" gives "[2].name".
  if (!positional_) path_ = fmt::format("[{}]{}", index, path_);
}

ReadError Ctx::finish() const {
  if (path_.empty()) return {message_};
  std::string_view p = path_;
  // A path that starts with a key loses its leading dot. Example: ".items[2].name" prints as
  // "items[2].name", while "[0].x" stays as it is.
  if (p.front() == '.') p.remove_prefix(1);
  return {fmt::format("{} at {}", message_, p)};
}

std::string quote_text(std::string_view text) {
  constexpr size_t LIMIT = 64;  // keeps log lines short
  bool cut = text.size() > LIMIT;
  // Cutting at 64 bytes can split a UTF-8 sequence. to_valid_utf8 then turns the broken tail into
  // U+FFFD.
  std::string body = to_valid_utf8(cut ? text.substr(0, LIMIT) : text);
  std::string out;
  Writer w(out);
  w.string(body);
  // The "..." goes just inside the closing quote.
  if (cut) out.insert(out.size() - 1, "...");
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean true" : "boolean false";
    case Value::value_t::string: return "string " + quote_text(v.get_ref<const std::string&>());
    case Value::value_t::number_unsigned: return fmt::format("integer {}", v.get<uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer {}", v.get<int64_t>());
    case Value::value_t::number_float:
      // Only build_value's kept infinities reach this case.
      if (!std::isfinite(v.get<double>())) return "number out of range";
      return "floating point " + format_double(v.get<double>());
    case Value::value_t::object: return "map";
    case Value::value_t::array: return "sequence";
    default: return "unsupported value";
  }
}

std::string unknown_text(std::string_view found, const std::string_view* texts, size_t n) {
  std::string out = fmt::format("unknown variant {}, expected one of ", quote_text(found));
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += quote_text(texts[i]);
  }
  return out;
}

// ---- text input ---------------------------------------------------------------------------

bool TextIn::begin_document() {
  // A UTF-8 byte order mark is refused rather than skipped.
  if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF &&
      static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF) {
    return ctx_.fail("byte order mark at the start of the text");
  }
  return true;
}

bool TextIn::end_document() {
  ws();
  if (p_ != end_) return syntax_error("trailing characters");
  return true;
}

bool TextIn::syntax_error(std::string_view what) {
  // Lines and columns are counted from the start of the text on every error. Columns count bytes,
  // so a multi-byte character advances the column by more than one.
  size_t line = 1, column = 1;
  for (const char* q = begin_; q < p_ && q < end_; ++q) {
    if (*q == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // A position at or past the end means the text stopped before the token was complete.
  if (p_ >= end_) {
    return ctx_.fail_at_position(fmt::format("{}: the text ends early at line {} column {}", what, line, column));
  }
  return ctx_.fail_at_position(fmt::format("{} at line {} column {}", what, line, column));
}

std::string TextIn::describe_current() {
  Mark m = mark();
  Ctx scratch;
  // The probe tokenizes from the same position with a scratch Ctx, so a malformed token does not
  // change ctx_. mark and reset keep this reader where it was.
  TextIn probe(std::string_view(begin_, end_ - begin_), scratch);
  probe.p_ = p_;
  probe.depth_ = 0;
  std::string out;
  switch (peek()) {
    case Kind::null: out = "null"; break;
    case Kind::boolean: out = *p_ == 't' ? "boolean true" : "boolean false"; break;
    case Kind::string: {
      std::string s;
      out = probe.string_token<true>(&s) ? "string " + quote_text(s) : "string";
      break;
    }
    case Kind::number: {
      NumberToken tok{};
      if (probe.number_token(tok)) {
        out = fmt::format("{} {}", tok.integer ? "integer" : "floating point", tok.text);
      } else {
        out = "number";
      }
      break;
    }
    case Kind::object: out = "map"; break;
    case Kind::array: out = "sequence"; break;
    case Kind::invalid: out = "invalid text"; break;
  }
  reset(m);
  return out;
}

// For null, boolean and number tokens, the token is parsed first, so malformed input such as "nul"
// or "1." is reported as a syntax error. The reader then rewinds and describes the value it found
// instead.
bool TextIn::type_error(std::string_view expected) {
  Kind k = peek();
  if (k == Kind::invalid) return syntax_error("expected value");
  // A malformed token is a syntax error, not a type error.
  Mark m = mark();
  if (k == Kind::null || k == Kind::boolean || k == Kind::number) {
    bool good;
    if (k == Kind::number) {
      NumberToken tok{};
      good = number_token(tok);
    } else {
      good = literal(k == Kind::null ? "null" : (*p_ == 't' ? "true" : "false"));
    }
    if (!good) return false;
    reset(m);
  }
  return ctx_.fail(fmt::format("invalid type: {}, expected {}", describe_current(), expected));
}

bool TextIn::literal(std::string_view word) {
  // Fails as a syntax error when the text ends before the word or differs from it.
  if (static_cast<size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
    p_ += word.size();
    return true;
  }
  return syntax_error("expected value");
}

bool TextIn::read_null_if(bool& was_null) {
  // For anything other than null, nothing is consumed.
  was_null = peek() == Kind::null;
  if (was_null) return literal("null");
  return true;
}

bool TextIn::read_string(std::string& out, std::string_view expected) {
  if (peek() != Kind::string) return type_error(expected);
  return string_token<true>(&out);
}

bool TextIn::read_bool(bool& out) {
  if (peek() != Kind::boolean) return type_error("a boolean");
  out = *p_ == 't';
  return literal(out ? "true" : "false");
}

// Store false only validates and advances, as skipping does. Store true decodes into *out.
template <bool Store>
bool TextIn::string_token(std::string* out) {
  ++p_;  // opening quote
  if constexpr (Store) {
    out->clear();
    // The token's length bounds the text's: one allocation of about the right size rather than
    // a doubling buffer up to twice it.
    const char* q = p_;
    while (q < end_ && *q != '"') q += *q == '\\' && end_ - q > 1 ? 2 : 1;
    out->reserve(static_cast<size_t>(q - p_));
  }
  for (;;) {
    const char* run = p_;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      // Plain ASCII runs are copied in one append. Quotes, backslashes, control characters and
      // non-ASCII bytes break the run.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    if constexpr (Store) out->append(run, p_);
    if (p_ == end_) return syntax_error("unterminated string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return syntax_error("control character in a string");
    if (c >= 0x80) {
      size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                               reinterpret_cast<const unsigned char*>(end_));
      // Only a complete, valid UTF-8 sequence is accepted, so the stored text is always valid
      // UTF-8.
      if (n == 0) return syntax_error("invalid UTF-8 in a string");
      if constexpr (Store) out->append(p_, n);
      p_ += n;
      continue;
    }
    // escape
    ++p_;
    if (p_ == end_) return syntax_error("unterminated string");
    char e = *p_++;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) {
          if (end_ - p_ < 4) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_digit(p_[i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<uint32_t>(h);
          }
          p_ += 4;
          return true;
        };
        uint32_t cp = 0;
        if (!hex4(cp)) return syntax_error("invalid \\u escape");
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax_error("lone trailing surrogate in a \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            return syntax_error("lone leading surrogate in a \\u escape");
          }
          p_ += 2;
          if (!hex4(lo)) return syntax_error("invalid \\u escape");
          if (lo < 0xDC00 || lo > 0xDFFF) return syntax_error("lone leading surrogate in a \\u escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if constexpr (Store) append_utf8(*out, cp);
        continue;
      }
      // Stepping back makes the reported column point at the escape letter.
      default: --p_; return syntax_error("invalid escape");
    }
    if constexpr (Store) *out += plain;
  }
}

// Both instantiations are emitted here, because the template is defined only in this file.
template bool TextIn::string_token<true>(std::string*);
template bool TextIn::string_token<false>(std::string*);

bool TextIn::key_token(std::string_view& key, std::string& scratch) {
  // A key made only of plain ASCII is returned as a view into the text, with no copy. Any other
  // key is decoded into scratch, and key then views scratch, so it stays valid only until scratch
  // changes.
  const char* start = p_ + 1;
  const char* q = start;
  while (q < end_) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++q;
  }
  if (q < end_ && *q == '"') {
    key = std::string_view(start, q - start);
    p_ = q + 1;
    return true;
  }
  if (!string_token<true>(&scratch)) return false;
  key = scratch;
  return true;
}

bool TextIn::number_token(NumberToken& tok) {
  const char* start = p_;
  tok.negative = false;
  tok.integer = true;
  if (p_ < end_ && *p_ == '-') {
    tok.negative = true;
    ++p_;
  }
  auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
  // JSON numbers need a digit after an optional minus sign. ".5" and "+1" fail.
  if (!digit()) return syntax_error("invalid number");
  // A leading zero ends the integer part. "01" stops after the 0, and the "1" is then trailing
  // text.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (digit()) ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    tok.integer = false;
    ++p_;
    if (!digit()) return syntax_error("invalid number");
    while (digit()) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    tok.integer = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digit()) return syntax_error("invalid number");
    while (digit()) ++p_;
  }
  // tok.text is a view into the input. Example: "-0.5e3" has negative true and integer false.
  tok.text = std::string_view(start, p_ - start);
  return true;
}

bool TextIn::read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
  if (peek() != Kind::number) return type_error(expected);
  NumberToken tok{};
  if (!number_token(tok)) return false;
  // "1.0" and "1e3" are refused as floating point even though their values are whole.
  if (!tok.integer) {
    return ctx_.fail(fmt::format("invalid type: floating point {}, expected {}", tok.text, expected));
  }
  std::string_view digits = tok.text.substr(tok.negative ? 1 : 0);
  // "-0" is accepted as 0. Every other negative integer is refused.
  if (tok.negative && digits != "0") {
    return ctx_.fail(fmt::format("invalid value: integer {}, expected {}", tok.text, expected));
  }
  uint64_t v = 0;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Equivalent to checking that v·10 + d ≤ max, without overflow. Example with max 65535: v 6553
    // with d 5 passes (65530/10 = 6553), while d 6 fails (65529/10 = 6552).
    if (v > (max - d) / 10) {
      return ctx_.fail(fmt::format("invalid value: integer {}, expected {}", tok.text, expected));
    }
    v = v * 10 + d;
  }
  out = v;
  return true;
}

namespace {
// A finite double from a valid JSON number token; false when it overflows.
bool to_double(std::string_view text, double& out) {
  // On a valid token, from_chars fails only when the value is out of range.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // strtod needs a terminated text, so the token is copied. It gives ±HUGE_VAL on overflow, which
  // is refused, and zero on underflow, which is kept.
  std::string copy(text);
  out = std::strtod(copy.c_str(), nullptr);  // underflow gives zero
  return std::isfinite(out);
}
}  // namespace

bool TextIn::read_double(double& out) {
  if (peek() != Kind::number) return type_error("f64");
  NumberToken tok{};
  if (!number_token(tok)) return false;
  if (!to_double(tok.text, out)) return ctx_.fail(fmt::format("number out of range: {}", tok.text));
  return true;
}

bool TextIn::skip() { return skip_value(); }

bool TextIn::skip_value() {
  switch (peek()) {
    case Kind::null: return literal("null");
    case Kind::boolean: return literal(*p_ == 't' ? "true" : "false");
    case Kind::string: return string_token<false>(nullptr);
    case Kind::number: {
      NumberToken tok{};
      return number_token(tok);
    }
    case Kind::object:
      // Objects and arrays are skipped member by member with the same walk that reading uses.
      return object("", [](std::string_view, TextIn& sub) { return sub.skip_value() ? Step::next : Step::fail; });
    case Kind::array:
      return array("", [](size_t, TextIn& sub) { return sub.skip_value() ? Step::next : Step::fail; });
    case Kind::invalid: break;
  }
  return syntax_error("expected value");
}

bool TextIn::to_value(Value& out) { return build_value(out); }

bool TextIn::build_value(Value& out) {
  switch (peek()) {
    case Kind::null:
      out = nullptr;
      return literal("null");
    case Kind::boolean: {
      bool b = *p_ == 't';
      out = b;
      return literal(b ? "true" : "false");
    }
    case Kind::string: {
      std::string s;
      if (!string_token<true>(&s)) return false;
      out = std::move(s);
      return true;
    }
    case Kind::number: {
      NumberToken tok{};
      if (!number_token(tok)) return false;
      // A non-negative integer is stored as uint64_t and a negative one as int64_t. One that fits
      // neither, such as 18446744073709551616, falls through and is stored as a double.
      if (tok.integer) {
        if (!tok.negative) {
          uint64_t u = 0;
          auto [ptr, ec] = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), u);
          if (ec == std::errc()) {
            out = u;
            return true;
          }
        } else {
          int64_t i = 0;
          auto [ptr, ec] = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), i);
          if (ec == std::errc()) {
            out = i;
            return true;
          }
        }
      }
      double d = 0;
      // Still a valid number: a member that nobody reads may hold it. Kept as an infinity,
      // which every reader of the value refuses.
      if (!to_double(tok.text, d)) d = tok.negative ? -HUGE_VAL : HUGE_VAL;
      out = d;
      return true;
    }
    case Kind::object: {
      out = Value::object();
      auto& obj = out.get_ref<Value::object_t&>();
      return object("", [&](std::string_view key, TextIn& sub) {
        Value& slot = obj[std::string(key)];
        slot = nullptr;  // the later of equal keys wins
        return sub.build_value(slot) ? Step::next : Step::fail;
      });
    }
    case Kind::array: {
      out = Value::array();
      auto& arr = out.get_ref<Value::array_t&>();
      return array("", [&](size_t, TextIn& sub) {
        // The element is added before it is built, so build_value writes directly into the array.
        arr.emplace_back();
        return sub.build_value(arr.back()) ? Step::next : Step::fail;
      });
    }
    case Kind::invalid: break;
  }
  return syntax_error("expected value");
}

// ---- value input --------------------------------------------------------------------------

bool ValueIn::type_error(std::string_view expected) {
  // The message describes the actual Value. Example: "invalid type: string "x", expected u32".
  return ctx_->fail(fmt::format("invalid type: {}, expected {}", describe(*v_), expected));
}

bool ValueIn::read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
  switch (v_->type()) {
    // A float is refused as a type error even when its value is whole, for example 3.0.
    case Value::value_t::number_unsigned: {
      uint64_t v = v_->get<uint64_t>();
      if (v > max) return ctx_->fail(fmt::format("invalid value: integer {}, expected {}", v, expected));
      out = v;
      return true;
    }
    case Value::value_t::number_integer: {
      int64_t v = v_->get<int64_t>();
      if (v < 0 || static_cast<uint64_t>(v) > max) {
        return ctx_->fail(fmt::format("invalid value: integer {}, expected {}", v, expected));
      }
      out = static_cast<uint64_t>(v);
      return true;
    }
    default: return type_error(expected);
  }
}

bool ValueIn::read_double(double& out) {
  switch (v_->type()) {
    // Integers above 2^53 are rounded in the conversion.
    case Value::value_t::number_unsigned: out = static_cast<double>(v_->get<uint64_t>()); return true;
    case Value::value_t::number_integer: out = static_cast<double>(v_->get<int64_t>()); return true;
    case Value::value_t::number_float:
      out = v_->get<double>();
      if (!std::isfinite(out)) return ctx_->fail("number out of range");
      return true;
    default: return type_error("f64");
  }
}

namespace {

bool all_finite(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_float: return std::isfinite(v.get<double>());
    case Value::value_t::array:
    case Value::value_t::object:
      // Walks every nested member. Strings, integers, booleans and null are always accepted.
      for (const auto& item : v)
        if (!all_finite(item)) return false;
      return true;
    default: return true;
  }
}

}  // namespace

bool ValueIn::to_value(Value& out) {
  // Refuses a tree that holds a kept infinity anywhere, then copies it.
  if (!all_finite(*v_)) return ctx_->fail("number out of range");
  out = *v_;
  return true;
}

// ---- text read as a parsed value ------------------------------------------------------------

std::string ParsedTextIn::describe_current() {
  Kind k = peek();
  // Numbers and strings are described by building their Value, so the messages match from_value's.
  // Example: the token 1e2 is described as "floating point 100.0", not "floating point 1e2".
  if (k != Kind::number && k != Kind::string) return TextIn::describe_current();
  Mark m = mark();
  Value v;
  bool built = TextIn::to_value(v);
  reset(m);
  return built ? describe(v) : TextIn::describe_current();
}

bool ParsedTextIn::type_error(std::string_view expected) {
  Kind k = peek();
  if (k == Kind::invalid) return syntax_error("expected value");
  // Unlike TextIn::type_error, a malformed number is checked here in a separate step below.
  if (k == Kind::null || k == Kind::boolean) {
    // A malformed literal is a syntax error, not a type error.
    Mark m = mark();
    if (!literal(k == Kind::null ? "null" : (*p_ == 't' ? "true" : "false"))) return false;
    reset(m);
  }
  if (k == Kind::number) {
    Mark m = mark();
    NumberToken tok{};
    if (!number_token(tok)) return false;
    reset(m);
  }
  return ctx().fail(fmt::format("invalid type: {}, expected {}", describe_current(), expected));
}

// A number is built as a Value and read as from_value would read it. So "-1" fails as "integer
// -1", and an integer beyond 64 bits is refused as a floating point number.
bool ParsedTextIn::read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
  if (peek() != Kind::number) return type_error(expected);
  Value v;
  if (!TextIn::to_value(v)) return false;
  ValueIn in(v, ctx());
  return in.read_unsigned(out, max, expected);
}

bool ParsedTextIn::read_double(double& out) {
  if (peek() != Kind::number) return type_error("f64");
  Value v;
  if (!TextIn::to_value(v)) return false;
  ValueIn in(v, ctx());
  return in.read_double(out);
}

// First building the tree and then checking it means a number out of range fails here, not later.
bool ParsedTextIn::to_value(Value& out) {
  if (!TextIn::to_value(out)) return false;
  // As from a parsed value: a number out of range fails where it is read.
  if (!all_finite(out)) return ctx().fail("number out of range");
  return true;
}

bool ParsedTextIn::hold(size_t bytes) {
  // The total only grows: the first request that takes it past max_held_ fails, and every later
  // one fails too.
  held_ += bytes;
  if (held_ <= max_held_) return true;
  return ctx().fail(fmt::format("the records would take more than {} bytes", max_held_));
}

// ---- writing a Value ----------------------------------------------------------------------

void write_value_into(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: w.null(); break;
    case Value::value_t::boolean: w.boolean(v.get<bool>()); break;
    case Value::value_t::string: w.string(v.get_ref<const std::string&>()); break;
    case Value::value_t::number_unsigned: w.unsigned_integer(v.get<uint64_t>()); break;
    case Value::value_t::number_integer: w.signed_integer(v.get<int64_t>()); break;
    case Value::value_t::number_float: w.floating(v.get<double>()); break;
    case Value::value_t::object:
      w.begin_object();
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
        w.key(key);
        write_value_into(w, item);
      }
      w.end_object();
      break;
    case Value::value_t::array:
      w.begin_array();
      for (const auto& item : v.get_ref<const Value::array_t&>()) write_value_into(w, item);
      w.end_array();
      break;
    // Any other Value type is written as null.
    default: w.null(); break;
  }
}

}  // namespace detail

// ---- public functions ---------------------------------------------------------------------

ReadResult<Value> parse(std::string_view text) {
  detail::Ctx ctx;
  detail::TextIn in(text, ctx);
  Value out;
  if (!in.begin_document() || !in.to_value(out) || !in.end_document()) return std::unexpected(ctx.finish());
  return out;
}

ReadResult<void> check(std::string_view text) {
  detail::Ctx ctx;
  detail::TextIn in(text, ctx);
  // Validates the whole text without building anything.
  if (!in.begin_document() || !in.skip() || !in.end_document()) return std::unexpected(ctx.finish());
  return {};
}

ReadResult<TopLevelMember> top_level_member(std::string_view text, std::string_view key) {
  detail::Ctx ctx;
  detail::TextIn in(text, ctx);
  if (!in.begin_document()) return std::unexpected(ctx.finish());
  // The mark of the last member with this key, so when a key repeats the last one wins.
  std::optional<detail::TextIn::Mark> last;
  // The whole document is walked, so a syntax error anywhere fails the call. A top-level value
  // that is not an object is only checked, and present stays false.
  bool walked = in.peek() == detail::Kind::object
                    ? in.object("", [&](std::string_view k, detail::TextIn& sub) {
                        if (k == key) last = sub.mark();
                        return sub.skip() ? detail::Step::next : detail::Step::fail;
                      })
                    : in.skip();
  if (!walked || !in.end_document()) return std::unexpected(ctx.finish());
  TopLevelMember out;
  if (!last) return out;
  out.present = true;
  in.reset(*last);
  std::string value;
  // out.string is set only when the member's value is a string.
  if (in.peek() == detail::Kind::string && in.read_string(value)) out.string = std::move(value);
  return out;
}

std::string write_value(const Value& value) {
  std::string out;
  Writer w(out);
  detail::write_value_into(w, value);
  return out;
}

void Writer::string_token(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Room for the text and its quotes at once: a long text does not end in a doubled buffer.
  out_.reserve(out_.size() + s.size() + 2);
  out_ += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p;
    }
    out_.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Output is always valid UTF-8: a stray byte sequence becomes U+FFFD.
      auto u = reinterpret_cast<const unsigned char*>(p);
      size_t prefix = 1;
      size_t n = utf8_sequence(u, reinterpret_cast<const unsigned char*>(end), &prefix);
      if (n) {
        out_.append(p, n);
        p += n;
      } else {
        out_ += "\xEF\xBF\xBD";
        // One U+FFFD replaces the whole invalid prefix.
        p += prefix;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += HEX[c >> 4];
        out_ += HEX[c & 0xF];
    }
  }
  out_ += '"';
}

void Writer::unsigned_integer(uint64_t v) {
  sep();
  // A 64-bit integer has at most 20 digits and a sign. comma_ makes the next value start with a
  // separator.
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
  comma_ = true;
}

void Writer::signed_integer(int64_t v) {
  sep();
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
  comma_ = true;
}

void Writer::floating(double v) {
  sep();
  out_ += format_double(v);
  comma_ = true;
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[40];
  // Without a precision, to_chars gives the shortest text that reads back to the same double. That
  // text is then laid out again in plain or exponent form.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, ptr - buf);  // e.g. "-1.2345e+16", "5e-01"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e_pos + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  const int n = static_cast<int>(digits.size());
  // Example: 1.5 has digits "15", exponent 0 and point 1, so it is written as "1.5".
  const int point = exp + 1;  // digits before the decimal point
  // Small magnitudes get leading zeros. Example: 0.00012 has digits "12" and point −3, so it is
  // written as "0." + "000" + "12".
  if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point > 0 && point <= 16) {
    // Whole numbers get ".0". Example: 100 becomes "100.0", and 0 becomes "0.0".
    if (n <= point) {
      out += digits;
      out.append(static_cast<size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(point));
      out += '.';
      out.append(digits, static_cast<size_t>(point));
    }
  } else {
    // Outside those ranges it uses exponent form with no plus sign. Example: 1e20 becomes "1e20",
    // and 1.2345e-7 becomes "1.2345e-7".
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// ---- date-times ---------------------------------------------------------------------------

std::string format_date_time(DateTime value) {
  // Floor division for times before 1970. Example: −1 gives day −1 and second 86399, which is
  // 1969-12-31T23:59:59Z.
  int64_t days = value.seconds / 86400;
  int64_t secs = value.seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // Written by hand: this runs for every submission in every list the client hands out.
  std::string out;
  out.reserve(32);
  // Writes exactly two digits, so v must be 0 to 99.
  auto two = [&](int64_t v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  };
  if (y >= 0 && y <= 9999) {
    two(y / 100);
    two(y % 100);
  } else {
    // Years outside 0 to 9999 get a sign and at least four digits. Example: −1 is written as
    // "-0001".
    out += fmt::format("{}{:04}", y < 0 ? '-' : '+', y < 0 ? -y : y);
  }
  out += '-';
  two(m);
  out += '-';
  two(d);
  out += 'T';
  two(secs / 3600);
  out += ':';
  two(secs / 60 % 60);
  out += ':';
  two(secs % 60);
  uint32_t n = value.nanos;
  int width = 0;
  // The fraction is trimmed to 3, 6 or 9 digits. Example: 120000000 ns becomes ".120", and 1500 ns
  // becomes ".000001500". nanos must be below one billion.
  if (n == 0) {
  } else if (n % 1'000'000 == 0) {
    n /= 1'000'000;
    width = 3;
  } else if (n % 1'000 == 0) {
    n /= 1'000;
    width = 6;
  } else {
    width = 9;
  }
  if (width) {
    out += '.';
    char digits[9];
    for (int k = width - 1; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
  }
  out += 'Z';
  return out;
}

ReadResult<DateTime> parse_date_time(std::string_view text) {
  size_t i = 0;
  auto fail = [&](std::string_view why) -> ReadResult<DateTime> {
    return std::unexpected(ReadError{fmt::format("invalid date-time {}: {}", detail::quote_text(text), why)});
  };
  auto early = [&] { return fail("the text ends too early"); };
  // i + 1 gives a 1-based position in the message.
  auto bad = [&] { return fail(fmt::format("unexpected character at position {}", i + 1)); };
  auto digits = [&](int count, int64_t& out) -> int {  // 0 ok, 1 early, 2 bad
    out = 0;
    for (int k = 0; k < count; ++k) {
      if (i >= text.size()) return 1;
      char c = text[i];
      if (c < '0' || c > '9') return 2;
      out = out * 10 + (c - '0');
      ++i;
    }
    return 0;
  };
  auto expect = [&](char c) -> int {
    if (i >= text.size()) return 1;
    if (text[i] != c) return 2;
    ++i;
    return 0;
  };
  int64_t year, month, day, hour, minute, second;
  int r;
#define VORLA_STEP(expr)           \
  if ((r = (expr)) != 0) {         \
    return r == 1 ? early() : bad(); \
  }
  VORLA_STEP(digits(4, year));
  VORLA_STEP(expect('-'));
  VORLA_STEP(digits(2, month));
  VORLA_STEP(expect('-'));
  VORLA_STEP(digits(2, day));
  if (i >= text.size()) return early();
  // The date and time may be separated by 'T', 't' or a space.
  if (text[i] != 'T' && text[i] != 't' && text[i] != ' ') return bad();
  ++i;
  VORLA_STEP(digits(2, hour));
  VORLA_STEP(expect(':'));
  VORLA_STEP(digits(2, minute));
  VORLA_STEP(expect(':'));
  VORLA_STEP(digits(2, second));
#undef VORLA_STEP
  uint32_t nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t first = i;
    // Example: ".25" adds 2·10^8 + 5·10^7 ns.
    uint32_t scale = 100'000'000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      nanos += static_cast<uint32_t>(text[i] - '0') * scale;  // digits after the ninth add nothing
      scale /= 10;
      ++i;
    }
    if (i == first) return i >= text.size() ? early() : bad();
  }
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  // Blanks are allowed before the zone and after it.
  blanks();
  if (i >= text.size()) return early();
  int64_t offset = 0;
  char c = text[i];
  if (c == 'Z' || c == 'z') {
    ++i;
  } else if (c == 'U' || c == 'u') {
    // Fewer than three characters left always counts as ending early.
    if (text.size() - i < 3) return early();
    auto lower = [](char x) { return static_cast<char>(x >= 'A' && x <= 'Z' ? x + 32 : x); };
    if (lower(text[i + 1]) != 't' || lower(text[i + 2]) != 'c') {
      // i is moved to the first letter that does not match, so the reported position points at it.
      // Example: in "UTX" the position is that of X.
      ++i;
      if (lower(text[i]) == 't') ++i;
      return bad();
    }
    i += 3;
  } else if (c == '+' || c == '-') {
    ++i;
    int64_t oh = 0, om = 0;
    int rr = digits(2, oh);
    if (rr) return rr == 1 ? early() : bad();
    // Both "+0530" and "+05:30" are accepted.
    if (i < text.size() && text[i] == ':') ++i;
    rr = digits(2, om);
    if (rr) return rr == 1 ? early() : bad();
    if (oh > 23 || om > 59) return fail("offset out of range");
    // The offset is subtracted below. Example: 10:00:00+02:00 is held as 08:00:00Z.
    offset = (oh * 3600 + om * 60) * (c == '-' ? -1 : 1);
  } else {
    return bad();
  }
  blanks();
  if (i != text.size()) return bad();
  // The checks short-circuit, so days_in_month sees only months 1 to 12. The second may be 60, and
  // the year is always four digits, so it lies in 0000 to 9999.
  if (month < 1 || month > 12 || day < 1 || day > static_cast<int64_t>(days_in_month(year, month)) ||
      hour > 23 || minute > 59 || second > 60) {
    return fail("a field is out of range");
  }
  // A leap second (:60) is held as the first instant of the next minute.
  int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                    hour * 3600 + minute * 60 + second - offset;
  return DateTime{seconds, nanos};
}

// ---- UTF-8 --------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  // ASCII bytes step by one. Every other byte must begin a complete, valid sequence.
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t n = utf8_sequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Copies ASCII runs and valid sequences as they are, and replaces each invalid prefix with a
// single U+FFFD, as the Writer does.
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && *p < 0x80) ++p;
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;
    size_t prefix = 1;
    size_t n = utf8_sequence(p, end, &prefix);
    if (n) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      p += prefix;
    }
  }
  return out;
}

}  // namespace vorla::json
