#pragma once

#include <string_view>

namespace vorla::core {

// The kernel's log lines go under the library's target, as the services' do.
inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib";

}  // namespace vorla::core
