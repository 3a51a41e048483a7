// Fuzz entry for the live connection's frames: a text frame is read as an answer or a pushed
// event, the way the connection's reader sorts it, and what reads is written back and read
// again to the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "check.hpp"
#include "json/json.hpp"
#include "models/ws/event.hpp"
#include "models/ws/response.hpp"

using vorla::fuzz::check;
namespace json = vorla::json;
namespace ws = vorla::models::ws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = json::parse(text);
  if (!frame) return 0;

  if (ws::is_ws_response(*frame)) {
    auto response = ws::read_ws_response(*frame);
    if (response) (void)ws::response_type_name(response->response);
    return 0;
  }
  auto event = ws::read_ws_event(*frame);
  if (!event) return 0;
  (void)ws::event_type_name(*event);
  if (auto* kick = std::get_if<ws::KickEvent>(&*event)) (void)ws::kick_reason_name(kick->reason);
  // What the pages get is the record written again: it must read back to the same record.
  std::visit(
      [](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        auto written = json::write(record);
        auto back = json::read<T>(written);
        check(back.has_value() && *back == record);
      },
      *event);
  return 0;
}
