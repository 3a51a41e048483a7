// Fuzz entry for HTTPS answers: a status, a content type and a body, read as each record the
// client asks the server for. The input is "<status byte><content type>\n<body>".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"
#include "models/data/user.hpp"
#include "utilities/response.hpp"

using vorla::fuzz::check;
namespace json = vorla::json;
namespace models = vorla::models;
namespace utilities = vorla::utilities;

namespace {

constexpr uint16_t STATUSES[] = {200, 201, 204, 299, 301, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503, 0};

template <class T>
void read_as(uint16_t status, const std::string& content_type, std::string_view body) {
  auto read = utilities::read_api_response<T>(
      utilities::HttpAnswer{.status = status, .content_type = content_type, .body = std::string(body)});
  if (read && status / 100 == 2) {
    auto again = json::read<T>(json::write(*read));
    check(again.has_value() && *again == *read);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  uint16_t status = STATUSES[data[0] % std::size(STATUSES)];
  auto cut = rest.find('\n');
  std::string content_type(cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut));
  std::string_view body = cut == std::string_view::npos ? rest : rest.substr(cut + 1);

  // Whatever the charset claims, the text handed on is valid UTF-8.
  std::string text = utilities::decode_body_text(content_type, body);
  check(json::to_valid_utf8(text) == text);

  read_as<models::User>(status, content_type, body);
  read_as<models::SignInResponse>(status, content_type, body);
  read_as<models::Contest>(status, content_type, body);
  read_as<models::TimeResponse>(status, content_type, body);
  return 0;
}
