#pragma once
// The two input kinds the generic reader walks: JSON text (a pull reader that never builds a
// DOM) and an already parsed Value. Both offer the same small interface, so one set of field
// tables serves both.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
    return walk_object(*this, on_member);
  }
  // `keys` names the members the caller reads; only a reader that takes the later of equal keys
  // needs it (ParsedTextIn).
  template <class F, class Keys>
  bool object(std::string_view expected, F&& on_member, const Keys&) {
    return object(expected, on_member);
  }

  template <class F>
  bool array(std::string_view expected, F&& on_element) {
    if (peek() != Kind::array) return type_error(expected);
    return walk_array(*this, on_element);
  }

  // What the records read so far hold in memory; only ParsedTextIn keeps a budget.
  bool hold(size_t) { return true; }

 protected:
  // p_ at '{': every member in document order, `self` handed to the callback.
  template <class Self, class F>
  static bool walk_object(Self& self, F&& on_member) {
    TextIn& in = self;
    if (!in.open()) return false;
    ++in.p_;
    in.ws();
    if (in.p_ < in.end_ && *in.p_ == '}') {
      ++in.p_;
      --in.depth_;
      return true;
    }
    std::string scratch;
    for (;;) {
      in.ws();
      if (in.p_ == in.end_ || *in.p_ != '"') return in.syntax_error("expected a key");
      std::string_view key;
      if (!in.key_token(key, scratch)) return false;
      in.ws();
      if (in.p_ == in.end_ || *in.p_ != ':') return in.syntax_error("expected ':'");
      ++in.p_;
      Step s = on_member(key, self);
      if (s == Step::fail) return false;
      if (s == Step::stop) return true;  // the caller resets to a mark
      in.ws();
      if (in.p_ < in.end_ && *in.p_ == ',') {
        ++in.p_;
        continue;
      }
      if (in.p_ < in.end_ && *in.p_ == '}') {
        ++in.p_;
        --in.depth_;
        return true;
      }
      return in.syntax_error("expected ',' or '}'");
    }
  }

  // p_ at '['.
  template <class Self, class F>
  static bool walk_array(Self& self, F&& on_element) {
    TextIn& in = self;
    if (!in.open()) return false;
    ++in.p_;
    in.ws();
    if (in.p_ < in.end_ && *in.p_ == ']') {
      ++in.p_;
      --in.depth_;
      return true;
    }
    for (size_t i = 0;; ++i) {
      if (on_element(i, self) == Step::fail) return false;
      in.ws();
      if (in.p_ < in.end_ && *in.p_ == ',') {
        ++in.p_;
        continue;
      }
      if (in.p_ < in.end_ && *in.p_ == ']') {
        ++in.p_;
        --in.depth_;
        return true;
      }
      return in.syntax_error("expected ',' or ']'");
    }
  }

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

  template <class F, class Keys>
  bool object(std::string_view expected, F&& on_member, const Keys&) {
    return object(expected, on_member);
  }

  bool hold(size_t) { return true; }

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

// ---- text read as a parsed value ------------------------------------------------------------

// Every member of an object matters (a map), not only the listed keys of a record.
struct AllKeys {};

// Text read exactly as if it had been parsed into a Value first (frames of the live
// connection), without building that Value: of equal keys the later counts, an object's members
// are taken in byte order of their keys, and numbers are described and checked as a Value holds
// them. Each object is walked twice: once to find where the keys the reader wants last stand,
// then to read those values. The records read may hold at most about `max_held` bytes (container
// elements and string storage): a text of many tiny items cannot grow into a much larger record.
class ParsedTextIn : public TextIn {
 public:
  // Keys are unique here, as in a Value: a tag is met once.
  static constexpr bool from_text = false;

  ParsedTextIn(std::string_view text, Ctx& ctx, size_t max_held) : TextIn(text, ctx), max_held_(max_held) {}

  bool type_error(std::string_view expected);
  std::string describe_current();

  bool read_string(std::string& out, std::string_view expected = "a string") {
    if (peek() != Kind::string) return type_error(expected);
    return string_token<true>(&out);
  }
  bool read_bool(bool& out) {
    if (peek() != Kind::boolean) return type_error("a boolean");
    out = *p_ == 't';
    return literal(out ? "true" : "false");
  }
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
  bool read_double(double& out);
  bool to_value(Value& out);
  bool hold(size_t bytes);
  size_t held() const { return held_; }

  template <class F>
  bool array(std::string_view expected, F&& on_element) {
    if (peek() != Kind::array) return type_error(expected);
    return walk_array(*this, on_element);
  }

  template <class F>
  bool object(std::string_view expected, F&& on_member) {
    return object(expected, on_member, AllKeys{});
  }

  // `keys`: AllKeys, or a predicate naming the keys the caller reads (the others cannot fail).
  template <class F, class Keys>
  bool object(std::string_view expected, F&& on_member, const Keys& keys) {
    if (peek() != Kind::object) return type_error(expected);
    struct Member {
      std::string_view key;
      Mark value;
    };
    std::vector<Member> members;
    std::deque<std::string> unescaped;  // keys whose text held escapes
    bool walked = walk_object(static_cast<TextIn&>(*this), [&](std::string_view key, TextIn& sub) -> Step {
      if constexpr (std::is_same_v<Keys, AllKeys>) {
        if (members.size() == members.capacity() && !hold(std::max<size_t>(members.capacity(), 1) * sizeof(Member)))
          return Step::fail;
        members.push_back({kept_key(key, unescaped), sub.mark()});
      } else if (keys(key)) {
        // Few keys: the later one replaces the earlier in place.
        auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
        if (it != members.end()) it->value = sub.mark();
        else members.push_back({kept_key(key, unescaped), sub.mark()});
      }
      return sub.skip() ? Step::next : Step::fail;
    });
    if (!walked) return false;
    Mark end = mark();
    // Byte order of the keys; of equal keys (a map's) the last one stays.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      reset(members[i].value);
      Step s = on_member(members[i].key, *this);
      if (s == Step::fail) return false;
      if (s == Step::stop) break;
    }
    reset(end);
    return true;
  }

 private:
  // A key that lies in the text stays a view of it; an unescaped one is kept aside.
  std::string_view kept_key(std::string_view key, std::deque<std::string>& unescaped) const {
    if (key.data() >= begin_ && key.data() + key.size() <= end_) return key;
    return unescaped.emplace_back(key);
  }

  size_t max_held_;
  size_t held_ = 0;
};

}  // namespace vorla::json::detail
