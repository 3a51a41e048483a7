#pragma once
// One pass over JSON text without building a value, by the rules of parse: what passes here,
// parse accepts, and a failure carries the parse's text. For peer input that is only checked or
// rewritten, where a tree would cost many times the text.

#include "json/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::json {

// The text is one JSON value.
ReadResult<void> validate(std::string_view text);

// Appends what write_value(parse(text)) would give: compact, object keys in byte order, the later
// of equal keys kept, the writer's escapes and number forms. On failure `out` is left as it was.
ReadResult<void> write_canonical(std::string_view text, std::string& out);

// The members of the object the text is, in order, keys decoded and values as their text; none
// when the text is not one valid object.
struct MemberText {
  std::string key;
  std::string_view value;
};
std::optional<std::vector<MemberText>> object_members(std::string_view text);
// The same, and the value of the first member named `key` is appended to `out` as write_canonical
// writes it, in the same pass: a large member is not scanned twice. On failure `out` is left as
// it was.
std::optional<std::vector<MemberText>> object_members(std::string_view text, std::string_view key, std::string& out);

}  // namespace vorla::json
