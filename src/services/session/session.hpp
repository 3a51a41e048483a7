#pragma once
// The commands "login" and "logout": sign-in and sign-out at the contest server (auth) with what
// follows them, the candidate's record (user) and the scheduled run (time).

#include <string>

#include "core/app.hpp"
#include "error/result.hpp"

namespace vorla::services::session {

// Command "login": sign in, keep the token, load the record, open the next window.
runtime::awaitable<Result<void>> login(core::App app, std::string id, std::string password);
// Command "logout": sign out, forget the record, stop the timer and the live connection, and
// return to the login window.
runtime::awaitable<Result<void>> logout(core::App app);

}  // namespace vorla::services::session
