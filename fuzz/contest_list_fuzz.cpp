// Fuzz entry for the contest list of the login window as the client reads it: an HTTPS answer
// (status, content type, body) read as a list of contests. A list that reads holds exactly the
// elements of the body's array, each the record it reads as on its own, and writes back to the
// same list. The input is "<status byte><content type>\n<body>".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "json/json.hpp"
#include "models/data/user.hpp"
#include "utilities/response.hpp"

using vorla::fuzz::check;
namespace json = vorla::json;
namespace models = vorla::models;
namespace utilities = vorla::utilities;

namespace {

constexpr uint16_t STATUSES[] = {200, 201, 204, 299, 400, 401, 404, 429, 500, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  uint16_t status = STATUSES[data[0] % std::size(STATUSES)];
  auto cut = rest.find('\n');
  std::string content_type(cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut));
  std::string_view body = cut == std::string_view::npos ? rest : rest.substr(cut + 1);

  auto list = utilities::read_api_response<std::vector<models::Contest>>(
      utilities::HttpAnswer{.status = status, .content_type = content_type, .body = std::string(body)});
  if (!list) return 0;
  check(status / 100 == 2);

  // Element by element, the body's array is the list.
  auto tree = json::parse(body);
  check(tree.has_value() && tree->is_array() && tree->size() == list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto one = json::read<models::Contest>(json::write_value((*tree)[i]));
    check(one.has_value() && *one == (*list)[i]);
  }
  auto again = json::read<std::vector<models::Contest>>(json::write(*list));
  check(again.has_value() && *again == *list);
  return 0;
}
