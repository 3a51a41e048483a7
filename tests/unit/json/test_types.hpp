/*
 * Declares small records and the Mapping specializations that the json unit tests read and write
 * through. The plain structs are described by a fields tuple of required, optional, defaulted or
 * flattened members. Verdict maps to a texts array, and the two tagged unions map to a tags array,
 * one held in a struct through a variant member and one as the bare variant. Point is the only
 * mapping written by hand, with its own read_value and write. Field defaults and integer widths
 * are chosen so the tests can probe absent members and range edges.
 */
#pragma once
// Small records that exercise every kind of mapping; the real records live in models.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace vorla::json::testing {

// Mapped with name and size required, note optional, and tags and retries defaulted, so an absent
// tags or retries keeps the initializer below.
struct Item {
  std::string name;
  // The tests feed 18446744073709551616, one past the largest uint64_t, to exercise this width.
  uint64_t size = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  // Stays 3 when the member is absent; the tests feed 4294967296, one past the uint32_t range.
  uint32_t retries = 3;
};

// Mapping<Verdict>::texts lists the wire texts in the same order as these enumerators.
enum class Verdict : uint8_t { Accepted, WrongAnswer, Skipped };

// Three unsigned widths plus a double and a bool; the tests use 65536, one past uint16_t, and
// 1e400, beyond a double's range.
struct Numbers {
  uint16_t small = 0;
  uint32_t medium = 0;
  uint64_t large = 0;
  double real = 0;
  bool flag = false;
};

struct Stamp {
  DateTime at;
};

struct Circle {
  uint32_t radius = 0;
};
struct Empty {};
struct Box {
  std::string label;
  std::vector<Verdict> verdicts;
};

// Tagged union held in a struct, as the problem and submission records are.
struct Shape {
  // Mapping<Shape>::tags names the alternatives in this same order: Circle, Empty, Box.
  std::variant<Circle, Empty, Box> value;
};

// Tagged union that is the variant itself.
using Event = std::variant<Circle, Box>;

// The shape is flattened, so its tag and fields share one JSON object with id.
struct Envelope {
  std::string id;
  Shape shape;
};

using Answer = std::variant<uint16_t, std::string>;

struct Answers {
  // Each value is either a uint16_t or a string, so 70000 fits neither alternative.
  std::map<std::string, Answer> answers;
  // Holds any JSON as a raw Value and is defaulted when absent.
  Value extra;
};

// Written by hand as [x, y].
struct Point {
  // Read only from a two-element array of unsigned numbers, not from an object.
  uint32_t x = 0;
  uint32_t y = 0;
};

struct Holder {
  std::vector<Item> items;
  std::optional<Point> point;
};

}  // namespace vorla::json::testing

namespace vorla::json {

template <>
struct Mapping<testing::Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::tuple{
      required("name", &testing::Item::name),
      required("size", &testing::Item::size),
      optional("note", &testing::Item::note),
      defaulted("tags", &testing::Item::tags),
      defaulted("retries", &testing::Item::retries),
  };
};

template <>
struct Mapping<testing::Verdict> {
  static constexpr std::string_view name = "Verdict";
  static constexpr std::array<std::string_view, 3> texts{"ACCEPTED", "WRONG_ANSWER", "SKIPPED"};
};

template <>
struct Mapping<testing::Numbers> {
  static constexpr std::string_view name = "Numbers";
  static constexpr auto fields = std::tuple{
      defaulted("small", &testing::Numbers::small), defaulted("medium", &testing::Numbers::medium),
      defaulted("large", &testing::Numbers::large), defaulted("real", &testing::Numbers::real),
      defaulted("flag", &testing::Numbers::flag),
  };
};

template <>
struct Mapping<testing::Stamp> {
  static constexpr std::string_view name = "Stamp";
  static constexpr auto fields = std::tuple{required("at", &testing::Stamp::at)};
};

template <>
struct Mapping<testing::Circle> {
  static constexpr std::string_view name = "Circle";
  static constexpr auto fields = std::tuple{required("radius", &testing::Circle::radius)};
};

template <>
struct Mapping<testing::Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Mapping<testing::Box> {
  static constexpr std::string_view name = "Box";
  static constexpr auto fields = std::tuple{
      required("label", &testing::Box::label),
      required("verdicts", &testing::Box::verdicts),
  };
};

template <>
struct Mapping<testing::Shape> {
  static constexpr std::string_view name = "Shape";
  // Tag texts in the order of the variant's alternatives; the tests carry them under "type".
  static constexpr std::array<std::string_view, 3> tags{"CIRCLE", "EMPTY", "BOX"};
  static constexpr auto variant = &testing::Shape::value;
};

template <>
struct Mapping<testing::Event> {
  static constexpr std::string_view name = "Event";
  static constexpr std::array<std::string_view, 2> tags{"CIRCLE", "BOX"};
  // Event names its tag member "kind", whereas Shape sets no tag_key.
  static constexpr std::string_view tag_key = "kind";
};

template <>
struct Mapping<testing::Envelope> {
  static constexpr std::string_view name = "Envelope";
  // flatten has no key of its own: Shape's tag and members are read from the Envelope object
  // itself.
  static constexpr auto fields = std::tuple{
      required("id", &testing::Envelope::id),
      flatten(&testing::Envelope::shape),
  };
};

template <>
struct Mapping<testing::Answers> {
  static constexpr std::string_view name = "Answers";
  static constexpr auto fields = std::tuple{
      required("answers", &testing::Answers::answers),
      defaulted("extra", &testing::Answers::extra),
  };
};

template <>
struct Mapping<testing::Point> {
  static constexpr std::string_view name = "Point";
  // Any other shape, including three elements or a negative number, is refused with the single
  // message "expected [x, y]".
  static ReadResult<testing::Point> read_value(const Value& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned()) {
      return std::unexpected(ReadError{"expected [x, y]"});
    }
    return testing::Point{v[0].get<uint32_t>(), v[1].get<uint32_t>()};
  }
  // Writes the same two-element form that read_value accepts.
  static void write(Writer& w, const testing::Point& p) {
    w.begin_array();
    w.value(p.x);
    w.value(p.y);
    w.end_array();
  }
};

template <>
struct Mapping<testing::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields = std::tuple{
      defaulted("items", &testing::Holder::items),
      optional("point", &testing::Holder::point),
  };
};

}  // namespace vorla::json
