// Fuzz entry for the passes over JSON text that build no value (json/scan.hpp): they accept
// exactly what the parse accepts and fail with its text; the compact form is what the writer
// writes of the parsed value; an object's members are its keys, in order, each with a text that
// parses alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/scan.hpp"

using vorla::fuzz::check;
namespace json = vorla::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);

  auto checked = json::validate(text);
  check(checked.has_value() == parsed.has_value());

  std::string out = "kept";
  auto written = json::write_canonical(text, out);
  check(written.has_value() == parsed.has_value());

  auto members = json::object_members(text);
  check(members.has_value() == (parsed && parsed->is_object()));

  if (!parsed) {
    check(checked.error().message == parsed.error().message);
    check(written.error().message == parsed.error().message);
    check(out == "kept");
    return 0;
  }
  check(out == "kept" + json::write_value(*parsed));
  std::string body = "kept";
  auto with = json::object_members(text, "a", body);
  check(with.has_value() == members.has_value());
  if (!with) check(body == "kept");
  if (members) {
    std::string expected = "kept";
    for (const auto& m : *members)
      if (m.key == "a") {
        check(json::write_canonical(m.value, expected).has_value());
        break;
      }
    check(body == expected && with->size() == members->size());
    std::size_t known = 0;
    for (const auto& m : *members) {
      check(json::parse(m.value).has_value());
      if (parsed->contains(m.key)) ++known;
    }
    check(known == members->size() && parsed->size() <= members->size());
  }
  return 0;
}
