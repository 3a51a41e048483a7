/*
 * Turns event kinds, judge phases and kick reasons into their wire texts by indexing the mappings'
 * arrays. Reads a pushed frame through the JSON library's parsed reader with a size cap on the
 * records it holds.
 */
#include "models/ws/event.hpp"

namespace vorla::models::ws {

std::string_view event_type_name(const WsEvent& event) { return json::Mapping<WsEvent>::tags[event.index()]; }

json::Value judge_progress_status_name(JudgeProgressStatus status) {
  return json::Value(std::string(json::Mapping<JudgeProgressStatus>::texts[static_cast<size_t>(status)]));
}

std::string_view kick_reason_name(KickReason reason) {
  return json::Mapping<KickReason>::texts[static_cast<size_t>(reason)];
}

json::ReadResult<WsEvent> read_ws_event(std::string_view text, std::size_t max_held, std::size_t* held) {
  return json::read_parsed<WsEvent>(text, max_held, held);
}

}  // namespace vorla::models::ws
