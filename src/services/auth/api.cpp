#include "services/auth/api.hpp"

namespace vorla::services::auth {

using error::AppError;

runtime::awaitable<Result<http::Response>> send_api(std::shared_ptr<HttpState> state, HttpMethod method,
                                                    std::string path, std::optional<std::string> json_body) {
  co_return co_await runtime::spawn_blocking(
      [state, method, path = std::move(path), body = std::move(json_body)]() mutable -> Result<http::Response> {
        auto request = prepare_api_request(*state, method, state->base_url + path);
        if (!request) return std::unexpected(std::move(request.error()));
        request->json_body = std::move(body);
        auto response = state->client->perform(*request);
        if (!response) return std::unexpected(AppError::wrap(AppError::Kind::HttpClient, response.error().message));
        return std::move(*response);
      });
}

utilities::HttpAnswer to_answer(http::Response response) {
  utilities::HttpAnswer answer;
  answer.status = response.status;
  answer.content_type = std::move(response.content_type);
  if (response.body_error) {
    answer.body = std::unexpected(AppError::wrap(AppError::Kind::HttpClient, response.body_error->message));
  } else {
    answer.body = std::move(response.body);
  }
  return answer;
}

runtime::awaitable<Result<void>> save_token(std::shared_ptr<HttpState> state, std::string token) {
  co_return co_await runtime::spawn_blocking(
      [state, token = std::move(token)] { return store_token(*state->store, token); });
}

runtime::awaitable<Result<void>> delete_token(std::shared_ptr<HttpState> state) {
  co_return co_await runtime::spawn_blocking([state] { return remove_token(*state->store); });
}

}  // namespace vorla::services::auth
