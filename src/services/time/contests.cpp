/*
 * Fetches the contest list with a GET of the API base address through the authenticated HTTP
 * state; a missing state or a failed call hands its error back unchanged.
 */
#include "services/time/contests.hpp"

#include "services/auth/api.hpp"
#include "services/auth/init.hpp"

namespace vorla::services::time {

runtime::awaitable<Result<std::vector<models::Contest>>> request_contests(core::App app) {
  auto state = auth::http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto calling = auth::call_api<std::vector<models::Contest>>(*state, http::HttpMethod::GET, std::string("/"));
  auto contests = co_await std::move(calling);
  co_return contests;
}

}  // namespace vorla::services::time
