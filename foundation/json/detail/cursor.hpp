#pragma once
// The two input kinds the generic reader walks: JSON text (a pull reader that never builds a
// DOM) and an already parsed Value. Both offer the same small interface, so one set of field
// tables serves both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vorla::json::detail {

inline constexpr int MAX_DEPTH = 127;

enum class Kind : uint8_t { null, boolean, number, string, object, array, invalid };

// What the member/element callbacks tell the iteration.
enum class Step : uint8_t { fail, next, stop };

// The first failure and the path to it, built while the reader unwinds.
class Ctx {
 public:
  bool fail(std::string message) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
    }
    return false;
  }
  // Syntax errors carry their line and column instead of a path.
  bool fail_at_position(std::string message) {
    bool first = !failed_;
    fail(std::move(message));
    if (first) positional_ = true;
    return false;
  }
  bool failed() const { return failed_; }
  void in_key(std::string_view key);
  void in_index(size_t index);
  ReadError finish() const;
  void clear() {
    failed_ = positional_ = false;
    message_.clear();
    path_.clear();
  }

 private:
  bool failed_ = false;
  bool positional_ = false;
  std::string message_;
  std::string path_;
};

std::string describe(const Value& v);
std::string quote_text(std::string_view text);

// ---- text ---------------------------------------------------------------------------------

class TextIn {
 public:
  static constexpr bool from_text = true;
  struct Mark {
    const char* p;
    int depth;
  };

  TextIn(std::string_view text, Ctx& ctx)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), ctx_(ctx) {}

  Ctx& ctx() { return ctx_; }
  Mark mark() const { return {p_, depth_}; }
  void reset(Mark m) { p_ = m.p; depth_ = m.depth; }

  bool begin_document();  // refuses a byte order mark
  bool end_document();    // only whitespace may follow

  Kind peek() {
    ws();
    if (p_ == end_) return Kind::invalid;
    switch (*p_) {
      case 'n': return Kind::null;
      case 't': case 'f': return Kind::boolean;
      case '"': return Kind::string;
      case '{': return Kind::object;
      case '[': return Kind::array;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': return Kind::number;
      default: return Kind::invalid;
    }
  }

  // A type error naming what was found and what was expected.
  bool type_error(std::string_view expected);
  bool syntax_error(std::string_view what);
  std::string describe_current();

  bool read_null_if(bool& was_null);
  bool read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(bool& out);
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
  bool read_double(double& out);
  bool skip();
  bool to_value(Value& out);

  template <class F>
  bool object(std::string_view expected, F&& on_member) {
    if (peek() != Kind::object) return type_error(expected);
    if (!open()) return false;
    ++p_;
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    std::string scratch;
    for (;;) {
      ws();
      if (p_ == end_ || *p_ != '"') return syntax_error("expected a key");
      std::string_view key;
      if (!key_token(key, scratch)) return false;
      ws();
      if (p_ == end_ || *p_ != ':') return syntax_error("expected ':'");
      ++p_;
      Step s = on_member(key, *this);
      if (s == Step::fail) return false;
      if (s == Step::stop) return true;  // the caller resets to a mark
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        --depth_;
        return true;
      }
      return syntax_error("expected ',' or '}'");
    }
  }

  template <class F>
  bool array(std::string_view expected, F&& on_element) {
    if (peek() != Kind::array) return type_error(expected);
    if (!open()) return false;
    ++p_;
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (size_t i = 0;; ++i) {
      if (on_element(i, *this) == Step::fail) return false;
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        --depth_;
        return true;
      }
      return syntax_error("expected ',' or ']'");
    }
  }

 private:
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool open() {
    if (++depth_ > MAX_DEPTH) return syntax_error("nesting deeper than 127 levels");
    return true;
  }
  // p_ at the opening quote; a key without escapes is returned in place.
  bool key_token(std::string_view& key, std::string& scratch);
  // p_ at the opening quote; decodes into out (when Store) and validates UTF-8.
  template <bool Store>
  bool string_token(std::string* out);
  struct NumberToken {
    std::string_view text;
    bool integer;
    bool negative;
  };
  bool number_token(NumberToken& tok);
  bool literal(std::string_view word);
  bool skip_value();
  bool build_value(Value& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  Ctx& ctx_;
};

// ---- parsed value -------------------------------------------------------------------------

class ValueIn {
 public:
  static constexpr bool from_text = false;
  struct Mark {};

  ValueIn(const Value& v, Ctx& ctx) : v_(&v), ctx_(&ctx) {}

  Ctx& ctx() { return *ctx_; }
  Mark mark() const { return {}; }
  void reset(Mark) {}

  Kind peek() const {
    switch (v_->type()) {
      case Value::value_t::null: return Kind::null;
      case Value::value_t::boolean: return Kind::boolean;
      case Value::value_t::string: return Kind::string;
      case Value::value_t::object: return Kind::object;
      case Value::value_t::array: return Kind::array;
      case Value::value_t::number_integer:
      case Value::value_t::number_unsigned:
      case Value::value_t::number_float: return Kind::number;
      default: return Kind::null;
    }
  }

  bool type_error(std::string_view expected);
  std::string describe_current() const { return describe(*v_); }

  bool read_null_if(bool& was_null) {
    was_null = v_->is_null();
    return true;
  }
  bool read_string(std::string& out, std::string_view expected = "a string") {
    if (!v_->is_string()) return type_error(expected);
    out = v_->get_ref<const std::string&>();
    return true;
  }
  bool read_bool(bool& out) {
    if (!v_->is_boolean()) return type_error("a boolean");
    out = v_->get<bool>();
    return true;
  }
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
  bool read_double(double& out);
  bool skip() { return true; }
  bool to_value(Value& out);

  template <class F>
  bool object(std::string_view expected, F&& on_member) {
    if (!v_->is_object()) return type_error(expected);
    for (const auto& [key, value] : v_->get_ref<const Value::object_t&>()) {
      ValueIn sub(value, *ctx_);
      Step s = on_member(std::string_view(key), sub);
      if (s == Step::fail) return false;
      if (s == Step::stop) return true;
    }
    return true;
  }

  template <class F>
  bool array(std::string_view expected, F&& on_element) {
    if (!v_->is_array()) return type_error(expected);
    const auto& items = v_->get_ref<const Value::array_t&>();
    for (size_t i = 0; i < items.size(); ++i) {
      ValueIn sub(items[i], *ctx_);
      if (on_element(i, sub) == Step::fail) return false;
    }
    return true;
  }

 private:
  const Value* v_;
  Ctx* ctx_;
};

}  // namespace vorla::json::detail
