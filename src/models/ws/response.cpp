/*
 * Names answer kinds by variant index, and sorts or reads incoming frames through the json reader.
 */
#include "models/ws/response.hpp"

namespace vorla::models::ws {

std::string_view response_type_name(const WsResponse& response) {
  // Eleven tags; WsErrorResponse, the last alternative, gives "ERROR".
  return json::Mapping<WsResponse>::tags[response.index()];
}

json::ReadResult<WsFrameKind> ws_frame_kind(std::string_view text) {
  // Only the top-level "id" member is looked at; a read failure is passed on unchanged.
  auto id = json::top_level_member(text, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return WsFrameKind{id->present, std::move(id->string)};
}

json::ReadResult<WsResponseWithId> read_ws_response(std::string_view text, std::size_t max_held) {
  return json::read_parsed<WsResponseWithId>(text, max_held);
}

}  // namespace vorla::models::ws
