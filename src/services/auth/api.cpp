/*
 * Runs API exchanges and credential-store calls on the blocking pool. Each coroutine packs its
 * inputs into a lambda, hands it to runtime::spawn_blocking and returns what the lambda returned.
 * send_api builds the request from the shared state's collected headers, sets the caller's extra
 * headers and body on it and performs it with the state's client. to_answer turns the raw response
 * into the answer that read_api_response reads.
 */
#include "services/auth/api.hpp"

namespace vorla::services::auth {

using error::AppError;

runtime::awaitable<Result<http::Response>> send_api(std::shared_ptr<HttpState> state, HttpMethod method,
                                                    std::string path, std::optional<std::string> json_body,
                                                    HeaderMap extra_headers) {
  // The blocking job gets its data behind one pointer: g++ 12 mishandles std::string captures of
  // a function object that travels through co_spawn's coroutine frames.
  struct Job {
    std::shared_ptr<HttpState> state;
    HttpMethod method;
    std::string path;
    std::optional<std::string> body;
    HeaderMap extra;
  };
  // The lambda holds the pointer, so every copy of it shares one Job.
  auto job = std::make_shared<Job>(
      Job{std::move(state), method, std::move(path), std::move(json_body), std::move(extra_headers)});
  auto work = [job]() -> Result<http::Response> {
    auto request = prepare_api_request(*job->state, job->method, job->state->base_url + job->path);
    if (!request) return std::unexpected(std::move(request.error()));
    // Assigned over the collected headers, so a caller's header replaces a collected one of the
    // same name.
    for (auto& [name, value] : job->extra) request->headers[name] = std::move(value);
    request->json_body = std::move(job->body);
    auto response = job->state->client->perform(*request);
    // Only a transport failure is an error here; a response with any HTTP status is returned as
    // success.
    if (!response) return std::unexpected(AppError::wrap(AppError::Kind::HttpClient, response.error().message));
    return std::move(*response);
  };
  // Named values rather than temporaries inside the awaited expression: g++ 12 mishandles the
  // lifetime of such temporaries across the suspension.
  auto result = co_await runtime::spawn_blocking(std::move(work));
  co_return result;
}

utilities::HttpAnswer to_answer(http::Response response) {
  utilities::HttpAnswer answer;
  answer.status = response.status;
  answer.content_type = std::move(response.content_type);
  // A body that failed to arrive becomes an HttpClient error in its place, while the status and
  // content type are still passed on.
  if (response.body_error) {
    answer.body = std::unexpected(AppError::wrap(AppError::Kind::HttpClient, response.body_error->message));
  } else {
    answer.body = std::move(response.body);
  }
  return answer;
}

runtime::awaitable<Result<void>> save_token(std::shared_ptr<HttpState> state, std::string token) {
  auto secret = std::make_shared<std::string>(std::move(token));
  auto work = [state, secret] { return store_token(*state->store, *secret); };
  auto result = co_await runtime::spawn_blocking(std::move(work));
  co_return result;
}

runtime::awaitable<Result<void>> delete_token(std::shared_ptr<HttpState> state) {
  auto work = [state] { return remove_token(*state->store); };
  auto result = co_await runtime::spawn_blocking(std::move(work));
  co_return result;
}

runtime::awaitable<Result<std::optional<std::string>>> take_token(std::shared_ptr<HttpState> state) {
  // The call inside resolves to the store overload of take_token, since its argument is a
  // credentials::Store, not this coroutine.
  auto work = [state] { return take_token(*state->store); };
  auto result = co_await runtime::spawn_blocking(std::move(work));
  co_return result;
}

}  // namespace vorla::services::auth
