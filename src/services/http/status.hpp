#pragma once
// Standard reason phrases of HTTP status codes, for the texts that show a status to people.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::services::http {

// "Forbidden" for 403; none for a code without a standard phrase.
std::optional<std::string_view> reason_phrase(uint16_t status);

// "403 Forbidden", or "299 <unknown status code>".
std::string status_text(uint16_t status);

}  // namespace vorla::services::http
