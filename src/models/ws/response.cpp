#include "models/ws/response.hpp"

namespace vorla::models::ws {

std::string_view response_type_name(const WsResponse& response) {
  return json::Mapping<WsResponse>::tags[response.index()];
}

bool is_ws_response(const json::Value& frame) { return frame.is_object() && frame.contains("id"); }

json::ReadResult<WsResponseWithId> read_ws_response(const json::Value& frame) {
  return json::from_value<WsResponseWithId>(frame);
}

}  // namespace vorla::models::ws
