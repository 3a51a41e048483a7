#include "services/time/contests.hpp"

#include "services/auth/api.hpp"
#include "services/auth/init.hpp"

namespace vorla::services::time {

runtime::awaitable<Result<std::vector<models::Contest>>> request_contests(app::App app) {
  auto state = auth::http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return co_await auth::call_api<std::vector<models::Contest>>(*state, http::HttpMethod::GET, "/");
}

}  // namespace vorla::services::time
