/*
 * Turns a request's active variant index into its "type" tag text.
 */
#include "models/ws/request.hpp"

namespace vorla::models::ws {

std::string_view request_type_name(const WsRequest& request) {
  return json::Mapping<WsRequest>::tags[request.index()];
}

}  // namespace vorla::models::ws
