// Fuzz entry for the JSON layer: never crashes, and the two reading roads, the writer and
// nlohmann's acceptance agree with each other.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"

namespace fz {

struct Part {
  std::string name;
  uint16_t count = 0;
  std::optional<double> weight;
  std::vector<std::string> tags;
};
enum class Color : uint8_t { Red, Green };
struct Dot {
  uint64_t at = 0;
  vorla::json::DateTime when;
};
struct Line {
  std::vector<Color> colors;
  std::map<std::string, std::variant<uint16_t, std::string>> answers;
};
struct Figure {
  std::variant<Dot, Line> value;
};
struct Frame {
  std::string id;
  Figure figure;
};

}  // namespace fz

namespace vorla::json {
template <>
struct Mapping<fz::Part> {
  static constexpr std::string_view name = "Part";
  static constexpr auto fields = std::tuple{required("name", &fz::Part::name), required("count", &fz::Part::count),
                                            optional("weight", &fz::Part::weight), defaulted("tags", &fz::Part::tags)};
};
template <>
struct Mapping<fz::Color> {
  static constexpr std::string_view name = "Color";
  static constexpr std::array<std::string_view, 2> texts{"RED", "GREEN"};
};
template <>
struct Mapping<fz::Dot> {
  static constexpr std::string_view name = "Dot";
  static constexpr auto fields = std::tuple{required("at", &fz::Dot::at), required("when", &fz::Dot::when)};
};
template <>
struct Mapping<fz::Line> {
  static constexpr std::string_view name = "Line";
  static constexpr auto fields =
      std::tuple{defaulted("colors", &fz::Line::colors), defaulted("answers", &fz::Line::answers)};
};
template <>
struct Mapping<fz::Figure> {
  static constexpr std::string_view name = "Figure";
  static constexpr std::array<std::string_view, 2> tags{"DOT", "LINE"};
  static constexpr auto variant = &fz::Figure::value;
};
template <>
struct Mapping<fz::Frame> {
  static constexpr std::string_view name = "Frame";
  static constexpr auto fields = std::tuple{required("id", &fz::Frame::id), flatten(&fz::Frame::figure)};
};
}  // namespace vorla::json

namespace {

namespace json = vorla::json;

void check(bool ok) {
  if (!ok) std::abort();
}

// Nesting depth of the text, brackets inside strings ignored.
int depth_of(std::string_view s) {
  int depth = 0, max = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      max = std::max(max, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return max;
}

bool all_finite(const json::Value& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& item : v)
      if (!all_finite(item)) return false;
  return true;
}

bool overflows(std::string_view text) {
  try {
    (void)nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range& e) {
    return e.id == 406;
  } catch (...) {
  }
  return false;
}

template <class T>
void both_roads(std::string_view text, const json::ReadResult<json::Value>& parsed) {
  auto strict = json::read<T>(text);
  if (strict) {
    // What reads strictly reads the same through the parsed value, and writes back readably.
    check(parsed.has_value());
    auto lenient = json::from_value<T>(*parsed);
    check(lenient.has_value());
    std::string out = json::write(*strict);
    check(out == json::write(*lenient));
    auto again = json::read<T>(out);
    check(again.has_value() && json::write(*again) == out);
    check(json::to_value(*strict) == json::parse(out).value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  check(parsed.has_value() == json::read<json::Value>(text).has_value());

  bool bom = text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
  // nlohmann takes a NUL byte for the end of the input.
  if (!bom && text.find('\0') == std::string_view::npos && depth_of(text) <= 127) {
    // Where they differ it is only over a number too large for a double: nlohmann refuses the
    // whole text, we keep the text readable and fail only where that number is read.
    if (parsed.has_value() != nlohmann::json::accept(text)) check(parsed.has_value() && overflows(text));
  }
  if (parsed) {
    std::string out = json::write_value(*parsed);
    auto back = json::parse(out);
    // An out-of-range number is kept as an infinity until read, and written as null.
    check(back.has_value() && json::write_value(*back) == out);
    if (all_finite(*parsed)) check(*back == *parsed);
  }

  both_roads<fz::Part>(text, parsed);
  both_roads<fz::Frame>(text, parsed);
  both_roads<std::vector<fz::Figure>>(text, parsed);

  auto when = json::parse_date_time(text);
  if (when) {
    check(when->nanos < 1'000'000'000u);
    auto again = json::parse_date_time(json::format_date_time(*when));
    check(again.has_value() && *again == *when);
  }
  std::string clean = json::to_valid_utf8(text);
  check(json::parse(json::write_value(json::Value(clean))).has_value());
  return 0;
}
