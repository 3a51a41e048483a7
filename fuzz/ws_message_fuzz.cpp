// Fuzz entry for the live connection's frames: a text frame is sorted into an answer or a pushed
// event and read straight from its text, the way the connection's reader does; that must come
// out exactly as reading the parsed frame would (the same record or the same message), and what
// reads is written back and read again to the same record.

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

namespace {

// The text road and the parsed road agree: the same record, or the same message.
template <class T>
void check_same(const json::ReadResult<T>& direct, const json::Value& frame) {
  auto through = json::from_value<T>(frame);
  check(direct.has_value() == through.has_value());
  if (direct) check(*direct == *through);
  else check(direct.error().message == through.error().message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto kind = ws::ws_frame_kind(text);
  auto frame = json::parse(text);
  check(kind.has_value() == frame.has_value());
  if (!frame) {
    check(kind.error().message == frame.error().message);
    return 0;
  }
  check(kind->answer == (frame->is_object() && frame->contains("id")));

  if (kind->answer) {
    auto response = ws::read_ws_response(text);
    check_same(response, *frame);
    if (response) (void)ws::response_type_name(response->response);
    return 0;
  }
  auto event = ws::read_ws_event(text);
  check_same(event, *frame);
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
