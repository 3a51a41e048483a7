#pragma once
// The contest list of the login window.

#include <vector>

#include "core/app.hpp"
#include "models/data/user.hpp"

namespace vorla::services::time {

// GET of the base address with a trailing "/".
runtime::awaitable<Result<std::vector<models::Contest>>> request_contests(core::App app);

}  // namespace vorla::services::time
