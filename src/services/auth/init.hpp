#pragma once
// The shared API client as an application state.

#include <memory>

#include "core/app.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/auth/http.hpp"

namespace vorla::services::auth {

// Builds HttpState, registers it and installs the bearer-token provider. A client that cannot
// be built fails with HttpClient (start-up then aborts).
Result<void> init_http(const core::App& app, HttpSettings settings = {});

// The registered client state; MODULE_ERROR when start-up has not built it.
Result<std::shared_ptr<HttpState>> http_state(const core::App& app);

// Extra headers of a request or of the live connection's handshake ("authorization" when a
// usable token is stored). Blocking: the credential store is read; not on a runtime worker.
Result<HeaderMap> collect_headers(const core::App& app);

// The only writers of the stored token (failure: CredentialStore; deleting a missing entry
// included). They run on the blocking pool.
runtime::awaitable<Result<void>> save_token(core::App app, std::string token);
runtime::awaitable<Result<void>> delete_token(core::App app);

// The base address of the API (the live connection derives its address from it).
std::string base_url(const core::App& app);

}  // namespace vorla::services::auth
