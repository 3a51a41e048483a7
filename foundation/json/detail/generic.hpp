/*
 * Reads, writes and builds JSON for any type that has a Mapping<T> declaration, choosing each
 * branch at compile time from what Mapping<T> declares. Every input kind offers the same calls
 * (mark and reset, object and array walks with a per-member callback, typed reads, hold) and a Ctx
 * that keeps the first failure message and the key or index path to it. A reader returns false as
 * soon as a step fails; each enclosing level then adds its own key or index to the path. write_any
 * sends the same shapes to a Writer, and build makes a Value tree. The public read, read_parsed,
 * from_value, write and to_value calls at the end wrap these.
 */
#pragma once
// One generic reader over both input kinds, one writer, one Value builder, all driven by the
// Mapping<T> declarations.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "json/detail/cursor.hpp"

namespace vorla::json::detail {

// ---- type classification ------------------------------------------------------------------

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_text_map : std::false_type {};
template <class T, class C, class A>
struct is_text_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T> struct is_variant : std::false_type {};
template <class... T> struct is_variant<std::variant<T...>> : std::true_type {};

// The branch in read_into and write_any is chosen by which member Mapping<T> declares. The
// branches are tried in the order enum, record, tagged, custom, untagged, so a Mapping that
// declares several members is treated by the first one that matches.
template <class T> concept RecordType = requires { Mapping<T>::fields; };
template <class T> concept EnumType = requires { Mapping<T>::texts; };
template <class T> concept TaggedType = requires { Mapping<T>::tags; };
template <class T> concept CustomType = requires { &Mapping<T>::read_value; };
// A std::variant with neither a tag table nor custom hooks is read by trying each alternative in
// order.
template <class T>
concept UntaggedType = is_variant<T>::value && !TaggedType<T> && !CustomType<T>;

template <class T>
constexpr std::string_view tag_key_of() {
  // Without a declared tag_key, tagged types use the key "type".
  if constexpr (requires { Mapping<T>::tag_key; }) {
    return Mapping<T>::tag_key;
  } else {
    return "type";
  }
}

template <class T>
auto& variant_of(T& v) {
  // A tagged type may wrap its variant: Mapping then names a pointer to that member. Otherwise the
  // type is itself the variant. remove_const lets the writers pass const objects.
  if constexpr (requires { Mapping<std::remove_const_t<T>>::variant; }) {
    return v.*(Mapping<std::remove_const_t<T>>::variant);
  } else {
    return v;
  }
}

template <class T>
using variant_t = std::remove_cvref_t<decltype(variant_of(std::declval<T&>()))>;

template <class T>
constexpr std::string_view unsigned_name() {
  // Only used in error messages. Any type other than uint16_t or uint32_t gets "u64".
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else return "u64";
}

template <class T>
std::string expected_record() {
  return fmt::format("struct {}", Mapping<T>::name);
}

std::string unknown_text(std::string_view found, const std::string_view* texts, size_t n);

// Calls fn(std::get<I>(tuple)) for the element at a run-time index.
template <class Tuple, class F, size_t... I>
bool visit_at(const Tuple& t, size_t i, F&& fn, std::index_sequence<I...>) {
  // The fold stops at the element whose index equals i. If i matches no index, fn is never called
  // and the result is false.
  bool r = false;
  (void)((i == I ? (r = fn(std::get<I>(t)), true) : false) || ...);
  return r;
}

template <class T>
constexpr size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Mapping<T>::fields)>>;
}

template <class F>
constexpr FieldKind kind_of = std::remove_cvref_t<F>::kind;

template <class T>
constexpr bool has_flatten() {
  constexpr auto& f = Mapping<T>::fields;
  // True when any field in the table is a flatten entry.
  return std::apply([](const auto&... x) { return ((kind_of<decltype(x)> == FieldKind::flatten) || ... || false); }, f);
}

template <class T>
int field_index(std::string_view key) {
  constexpr auto& f = Mapping<T>::fields;
  // Flatten entries have no key of their own, so they never match, but they still advance i. The
  // result is therefore the field's tuple position, which visit_at needs. Example: fields (a,
  // flatten b, c) and key "c" give 2.
  int found = -1;
  int i = 0;
  std::apply(
      [&](const auto&... x) {
        ((found < 0 && kind_of<decltype(x)> != FieldKind::flatten && x.key == key ? (found = i) : 0, ++i), ...);
      },
      f);
  return found;
}

// ---- reading ------------------------------------------------------------------------------

template <class T, class In>
bool read_into(In& in, T& out);

// reserved: a key read by an enclosing tagged union ("type"); it may occur once.
template <class T, class In>
bool read_record(In& in, T& out, std::string_view reserved = {}) {
  // Reads one JSON object into a record. The first pass reads the record's own keyed fields and
  // skips every other key, then checks for required fields that are missing. It then re-reads the
  // same object once for each flattened member, so each flattened member sees every key of the
  // object.
  constexpr size_t N = field_count<T>();
  constexpr auto& fields = Mapping<T>::fields;
  // One flag per field, by tuple position. There is always at least one slot, so a record with no
  // fields still compiles.
  std::array<bool, N == 0 ? 1 : N> seen{};
  bool reserved_seen = false;
  // The object's start, so that flattened members can re-read it from the beginning.
  auto start = in.mark();
  // Static, so the message is formatted once per T.
  static const std::string expected = expected_record<T>();
  bool ok = in.object(expected, [&](std::string_view key, In& sub) -> Step {
    // A key that is not one of this record's own fields is skipped. That includes keys meant for
    // flattened members and the reserved tag key. The reserved key may appear once; a second copy
    // fails as a duplicate.
    int idx = N == 0 ? -1 : field_index<T>(key);
    if (idx < 0) {
      if (!reserved.empty() && key == reserved) {
        if (reserved_seen) return (sub.ctx().fail(fmt::format("duplicate field {}", quote_text(key))), Step::fail);
        reserved_seen = true;
      }
      return sub.skip() ? Step::next : Step::fail;
    }
    // A repeated own key fails at once, so the value read first is never overwritten.
    if (seen[idx]) return (sub.ctx().fail(fmt::format("duplicate field {}", quote_text(key))), Step::fail);
    seen[idx] = true;
    bool r = visit_at(
        fields, static_cast<size_t>(idx),
        [&](const auto& f) -> bool {
          if constexpr (N == 0) {
            return false;
          } else {
            return read_into(sub, out.*(f.member));
          }
        },
        std::make_index_sequence<N>{});
    // in_key puts ".key" in front of the path already built by the inner failure. Example: a bad
    // value at field b inside field a gives the path ".a.b", which finish prints as "a.b".
    if (!r) {
      sub.ctx().in_key(key);
      return Step::fail;
    }
    return Step::next;
  }, [](std::string_view key) { return field_index<T>(key) >= 0; });
  if (!ok) return false;
  if constexpr (N > 0) {
    // Missing keys are reported in table order, after every faulty value.
    bool missing = false;
    size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (((!missing && kind_of<decltype(f)> == FieldKind::required && !seen[i])
                ? (missing = true, in.ctx().fail(fmt::format("missing field {}", quote_text(f.key))), 0)
                : 0,
            ++i),
           ...);
        },
        fields);
    if (missing) return false;
    // Each flattened member rewinds to the object's start and reads the whole object as its own
    // type. Its read_record skips the parent's keys as unknown. The reader then moves to end, just
    // past the object, so parsing goes on from there.
    if constexpr (has_flatten<T>()) {
      bool good = true;
      auto end = in.mark();
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if constexpr (kind_of<decltype(f)> == FieldKind::flatten) {
                    if (good) {
                      in.reset(start);
                      good = read_into(in, out.*(f.member));
                    }
                  }
                }(),
                ...);
          },
          fields);
      if (!good) return false;
      in.reset(end);
    }
  }
  return true;
}

template <class T, class In>
bool read_tagged(In& in, T& out) {
  using V = variant_t<T>;
  constexpr auto& tags = Mapping<T>::tags;
  constexpr std::string_view tag_key = tag_key_of<T>();
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(tags)>> == std::variant_size_v<V>,
                "one tag per alternative");
  // The first pass only looks for the tag. The object is then read again from this mark as the
  // chosen alternative.
  auto start = in.mark();
  std::string tag;
  bool have = false;
  static const std::string expected = fmt::format("internally tagged enum {}", Mapping<T>::name);
  bool ok = in.object(expected, [&](std::string_view key, In& sub) -> Step {
    // Every key but the tag is skipped in this pass.
    if (key != tag_key) return sub.skip() ? Step::next : Step::fail;
    have = true;
    if (!sub.read_string(tag, "variant identifier")) {
      sub.ctx().in_key(key);
      return Step::fail;
    }
    // From text a repeated tag is caught by the second pass.
    return In::from_text ? Step::stop : Step::next;
  }, [&](std::string_view key) { return key == tag_key; });
  if (!ok) return false;
  if (!have) return in.ctx().fail(fmt::format("missing field {}", quote_text(tag_key)));
  // tags.size() means not found. The first equal tag wins.
  size_t idx = tags.size();
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) {
      idx = i;
      break;
    }
  }
  if (idx == tags.size()) {
    // The message lists the tag that was found and every tag that is accepted, and the path points
    // at the tag key.
    in.ctx().fail(unknown_text(tag, tags.data(), tags.size()));
    in.ctx().in_key(tag_key);
    return false;
  }
  // The whole object is read again as the chosen alternative. tag_key is passed as reserved, so
  // the tag is skipped as a known key and a second tag in the object fails as a duplicate.
  in.reset(start);
  V& var = variant_of(out);
  return [&]<size_t... I>(std::index_sequence<I...>) {
    bool r = false;
    (void)((idx == I ? (r = read_record(in, var.template emplace<I>(), tag_key), true) : false) || ...);
    return r;
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class T, class In>
bool read_into(In& in, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!in.read_string(out)) return false;
    // Beyond the short-string buffer a text takes storage of its own.
    return out.capacity() <= std::string().capacity() || in.hold(out.capacity() + 1);
  } else if constexpr (std::is_same_v<T, bool>) {
    return in.read_bool(out);
  } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                       std::is_same_v<T, uint64_t>) {
    uint64_t v = 0;
    // The value is capped at T's maximum in read_unsigned, so the cast cannot drop bits. Example:
    // 70000 read as uint16_t fails with "expected u16".
    if (!in.read_unsigned(v, std::numeric_limits<T>::max(), unsigned_name<T>())) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    return in.read_double(out);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    std::string text;
    // A date-time travels as a string. The parser's own message becomes the failure.
    if (!in.read_string(text, "a date-time string")) return false;
    auto r = parse_date_time(text);
    if (!r) return in.ctx().fail(r.error().message);
    out = *r;
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    return in.to_value(out);
  } else if constexpr (is_optional<T>::value) {
    bool was_null = false;
    // A null resets the optional. Any other value is read into a freshly emplaced T.
    if (!in.read_null_if(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return read_into(in, out.emplace());
  } else if constexpr (is_vector<T>::value) {
    // Cleared first: after a failure, out keeps the elements read before the faulty one.
    out.clear();
    return in.array("a sequence", [&](size_t i, In& sub) -> Step {
      // The buffer doubles when full: what it takes is its capacity.
      bool room = out.size() < out.capacity() || sub.hold(std::max<size_t>(out.capacity(), 1) * sizeof(typename T::value_type));
      if (!room || !read_into(sub, out.emplace_back())) {
        // The path gains "[i]" for the failing element.
        sub.ctx().in_index(i);
        return Step::fail;
      }
      return Step::next;
    });
  } else if constexpr (is_text_map<T>::value) {
    out.clear();
    return in.object("a map", [&](std::string_view key, In& sub) -> Step {
      // The item is read into a temporary, so a failing entry leaves nothing behind in out.
      typename T::mapped_type item{};
      // An entry is a tree node: the pair and about four pointers.
      if (!sub.hold(sizeof(typename T::value_type) + 4 * sizeof(void*)) || !read_into(sub, item)) {
        sub.ctx().in_key(key);
        return Step::fail;
      }
      out.insert_or_assign(std::string(key), std::move(item));  // the later entry wins
      return Step::next;
    }, AllKeys{});
  } else if constexpr (EnumType<T>) {
    // The enumerator's value is its index in texts: the first text reads as 0, the second as 1.
    constexpr auto& texts = Mapping<T>::texts;
    static const std::string expected = fmt::format("a {} text", Mapping<T>::name);
    std::string text;
    if (!in.read_string(text, expected)) return false;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) {
        out = static_cast<T>(i);
        return true;
      }
    }
    return in.ctx().fail(unknown_text(text, texts.data(), texts.size()));
  } else if constexpr (RecordType<T>) {
    return read_record(in, out);
  } else if constexpr (TaggedType<T>) {
    return read_tagged(in, out);
  } else if constexpr (CustomType<T>) {
    // The whole subtree is read into a Value and handed to the mapping's read_value. That
    // function's error message becomes the failure.
    Value v;
    if (!in.to_value(v)) return false;
    auto r = Mapping<T>::read_value(v);
    if (!r) return in.ctx().fail(std::move(r.error().message));
    out = std::move(*r);
    return true;
  } else if constexpr (UntaggedType<T>) {
    // The value is read once into a tree. Each alternative is then tried on it in declaration
    // order, each with its own scratch Ctx, so failed attempts leave no error behind. The first
    // alternative that reads wins. Example: for variant<uint64_t, std::string>, 5 reads as the
    // integer and "5" falls through to the string.
    Value v;
    if (!in.to_value(v)) return false;
    bool matched = [&]<size_t... I>(std::index_sequence<I...>) {
      auto attempt = [&]<size_t J>() {
        Ctx scratch;
        ValueIn sub(v, scratch);
        std::variant_alternative_t<J, T> alt{};
        if (!read_into(sub, alt)) return false;
        out.template emplace<J>(std::move(alt));
        return true;
      };
      return (attempt.template operator()<I>() || ...);
    }(std::make_index_sequence<std::variant_size_v<T>>{});
    if (!matched) return in.ctx().fail("data did not match any variant of untagged union");
    return true;
  } else {
    // The condition depends on T, so it fires only when an unmapped type is instantiated.
    static_assert(sizeof(T) == 0, "no JSON mapping for this type");
  }
}

// ---- writing ------------------------------------------------------------------------------

void write_value_into(Writer& w, const Value& v);

template <class T>
void write_any(Writer& w, const T& v);

template <class T>
void write_members(Writer& w, const T& v);

template <class T>
void write_tagged_members(Writer& w, const T& v) {
  // Writes the tag first, chosen by the variant's index, then the alternative's fields, into an
  // object the caller has already opened.
  constexpr auto& tags = Mapping<T>::tags;
  const auto& var = variant_of(v);
  w.key(tag_key_of<T>());
  w.string(tags[var.index()]);
  std::visit([&](const auto& alt) { write_members(w, alt); }, var);
}

template <class T>
void write_members(Writer& w, const T& v) {
  if constexpr (TaggedType<T>) {
    write_tagged_members(w, v);
  } else {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // A flattened member writes its fields inline into the same object, in the order
                // of the field table.
                if constexpr (kind_of<decltype(f)> == FieldKind::flatten) {
                  write_members(w, v.*(f.member));
                } else {
                  w.key(f.key);
                  write_any(w, v.*(f.member));
                }
              }(),
              ...);
        },
        Mapping<T>::fields);
  }
}

template <class T>
void write_any(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                       std::is_same_v<T, uint64_t>) {
    w.unsigned_integer(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.floating(v);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    w.string(format_date_time(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    write_value_into(w, v);
  } else if constexpr (is_optional<T>::value) {
    // An empty optional still writes its key, with a null value.
    if (v) write_any(w, *v);
    else w.null();
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : v) write_any(w, item);
    w.end_array();
  } else if constexpr (is_text_map<T>::value) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      write_any(w, item);
    }
    w.end_object();
  } else if constexpr (EnumType<T>) {
    // The enumerator's value is used as the index into texts.
    w.string(Mapping<T>::texts[static_cast<size_t>(v)]);
  } else if constexpr (RecordType<T> || TaggedType<T>) {
    // Records and tagged types open the object here. write_members only fills it.
    w.begin_object();
    write_members(w, v);
    w.end_object();
  } else if constexpr (CustomType<T>) {
    // The custom hook writes straight to the Writer.
    Mapping<T>::write(w, v);
  } else if constexpr (UntaggedType<T>) {
    // Only the held alternative is written, with no tag. Reading it back depends on the
    // alternatives being tried in order.
    std::visit([&](const auto& alt) { write_any(w, alt); }, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping for this type");
  }
}

// ---- building a Value ---------------------------------------------------------------------

template <class T>
Value build(const T& v);

template <class T>
void build_members(Value& obj, const T& v) {
  if constexpr (TaggedType<T>) {
    const auto& var = variant_of(v);
    // The tag is stored first. The alternative's fields are then added to the same object.
    obj[std::string(tag_key_of<T>())] = std::string(Mapping<T>::tags[var.index()]);
    std::visit([&](const auto& alt) { build_members(obj, alt); }, var);
  } else {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if constexpr (kind_of<decltype(f)> == FieldKind::flatten) {
                  build_members(obj, v.*(f.member));
                } else {
                  // Assignment by key: a later field with the same key, for example one from a
                  // flattened member, replaces an earlier one.
                  obj[std::string(f.key)] = build(v.*(f.member));
                }
              }(),
              ...);
        },
        Mapping<T>::fields);
  }
}

template <class T>
Value build(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    return Value(v);
  } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                       std::is_same_v<T, uint64_t>) {
    // All three widths are stored as a uint64_t Value.
    return Value(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, double>) {
    // A non-finite double becomes null, which is also what format_double writes for it.
    return std::isfinite(v) ? Value(v) : Value(nullptr);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return Value(format_date_time(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (is_optional<T>::value) {
    return v ? build(*v) : Value(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Value arr = Value::array();
    auto& items = arr.get_ref<Value::array_t&>();
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(build(item));
    return arr;
  } else if constexpr (is_text_map<T>::value) {
    Value obj = Value::object();
    for (const auto& [key, item] : v) obj[key] = build(item);
    return obj;
  } else if constexpr (EnumType<T>) {
    return Value(std::string(Mapping<T>::texts[static_cast<size_t>(v)]));
  } else if constexpr (RecordType<T> || TaggedType<T>) {
    Value obj = Value::object();
    build_members(obj, v);
    return obj;
  } else if constexpr (CustomType<T>) {
    // A custom type is written to text with its own hook and parsed back. If that text does not
    // parse, the result is null.
    std::string text;
    Writer w(text);
    Mapping<T>::write(w, v);
    auto r = parse(text);
    return r ? std::move(*r) : Value(nullptr);
  } else if constexpr (UntaggedType<T>) {
    return std::visit([](const auto& alt) { return build(alt); }, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping for this type");
  }
}

}  // namespace vorla::json::detail

namespace vorla::json {

template <class T>
ReadResult<T> read(std::string_view text) {
  // begin_document rejects a byte order mark, and end_document rejects anything after the value.
  // out starts value-initialized, and on failure the error carries the message and its path.
  detail::Ctx ctx;
  detail::TextIn in(text, ctx);
  T out{};
  if (!in.begin_document() || !detail::read_into(in, out) || !in.end_document()) {
    return std::unexpected(ctx.finish());
  }
  return out;
}

template <class T>
ReadResult<T> read_parsed(std::string_view text, size_t max_held, size_t* held) {
  // A text that is not JSON fails as parse() would, before anything is read.
  if (auto checked = check(text); !checked) return std::unexpected(std::move(checked.error()));
  // ParsedTextIn reads numbers as a Value tree would and charges each hold against max_held. held
  // is written only on success, and only when it is non-null.
  detail::Ctx ctx;
  detail::ParsedTextIn in(text, ctx, max_held);
  T out{};
  if (!in.begin_document() || !detail::read_into(in, out) || !in.end_document()) {
    return std::unexpected(ctx.finish());
  }
  if (held) *held = in.held();
  return out;
}

template <class T>
ReadResult<T> from_value(const Value& value) {
  detail::Ctx ctx;
  // No document checks here, as there is no text.
  detail::ValueIn in(value, ctx);
  T out{};
  if (!detail::read_into(in, out)) return std::unexpected(ctx.finish());
  return out;
}

template <class T>
std::string write(const T& value) {
  std::string out;
  Writer w(out);
  detail::write_any(w, value);
  return out;
}

template <class T>
Value to_value(const T& value) {
  return detail::build(value);
}

template <class T>
void Writer::value(const T& v) {
  // Lets a custom write hook emit nested mapped values through the same dispatch.
  detail::write_any(*this, v);
}

}  // namespace vorla::json
