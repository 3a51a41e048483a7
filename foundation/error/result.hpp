/*
 * Result<T> holds either the value of a successful operation or the AppError it failed with.
 */
#pragma once

#include <expected>

#include "error/error.hpp"

namespace vorla {

template <class T>
using Result = std::expected<T, error::AppError>;

}  // namespace vorla
