#pragma once
// One API exchange: headers collected and the request sent on the blocking pool (the store and
// curl both block), the answer handed back as it arrived.

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/runtime.hpp"
#include "services/auth/http.hpp"
#include "utilities/response.hpp"

namespace vorla::services::auth {

// `path` begins with "/" and follows the base address. A transport failure is HttpClient.
// `extra_headers` go over the collected ones.
runtime::awaitable<Result<http::Response>> send_api(std::shared_ptr<HttpState> state, HttpMethod method,
                                                    std::string path, std::optional<std::string> json_body = {},
                                                    HeaderMap extra_headers = {});

utilities::HttpAnswer to_answer(http::Response response);

// send_api, then read_api_response for T.
template <class T>
runtime::awaitable<Result<T>> call_api(std::shared_ptr<HttpState> state, HttpMethod method, std::string path,
                                       std::optional<std::string> json_body = {}) {
  auto sending = send_api(std::move(state), method, std::move(path), std::move(json_body));
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return utilities::read_api_response<T>(to_answer(std::move(*response)));
}

// The token writers on the blocking pool.
runtime::awaitable<Result<void>> save_token(std::shared_ptr<HttpState> state, std::string token);
runtime::awaitable<Result<void>> delete_token(std::shared_ptr<HttpState> state);
runtime::awaitable<Result<std::optional<std::string>>> take_token(std::shared_ptr<HttpState> state);

}  // namespace vorla::services::auth
