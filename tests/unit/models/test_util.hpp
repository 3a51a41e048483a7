#pragma once
// Small helpers shared by the model tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vorla::models::testing {

// Parses like a frame or a command argument, then reads the record from the value.
template <class T>
json::ReadResult<T> read_parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return json::from_value<T>(*value);
}

// Reads from a parsed value and writes it back; "<refused: message>" when the read fails.
template <class T>
std::string rewrite(std::string_view text) {
  auto record = read_parsed<T>(text);
  if (!record) return "<refused: " + record.error().message + ">";
  return json::write(*record);
}

}  // namespace vorla::models::testing
