#pragma once
// The escape the writer gives one character that JSON text cannot hold as it is: a quote, a
// backslash or a control character. The writer and the canonical rewrite share it, so both
// write the same bytes.

#include <string>

namespace vorla::json::detail {

void append_escape(std::string& out, unsigned char c);

}  // namespace vorla::json::detail
