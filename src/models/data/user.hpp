#pragma once
// The signed-in candidate and the contest the candidate sits, plus the two small
// answers of sign-in and the server clock.

#include <string>
#include <string_view>
#include <tuple>

#include "json/json.hpp"

namespace vorla::models {

struct Contest {
  std::string id;
  std::string name;
  json::DateTime entrance_time;
  json::DateTime start_time;
  json::DateTime end_time;
  bool fullscreen = false;
  bool code = false;

  bool operator==(const Contest&) const = default;
};

struct User {
  std::string id;
  std::string name;
  bool verified = false;
  bool exited = false;
  Contest contest;

  bool operator==(const User&) const = default;
};

// Answer of sign-in; read only.
struct SignInResponse {
  std::string token;

  bool operator==(const SignInResponse&) const = default;
};

// Answer of the server-time request; read only.
struct TimeResponse {
  json::DateTime time;

  bool operator==(const TimeResponse&) const = default;
};

// Deep copy; every holder of a candidate record keeps its own.
User clone_user(const User& user);

}  // namespace vorla::models

template <>
struct vorla::json::Mapping<vorla::models::Contest> {
  using T = vorla::models::Contest;
  static constexpr std::string_view name = "Contest";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("entranceTime", &T::entrance_time),
      required("startTime", &T::start_time),
      required("endTime", &T::end_time),
      required("fullscreen", &T::fullscreen),
      required("code", &T::code),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::User> {
  using T = vorla::models::User;
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("verified", &T::verified),
      required("exited", &T::exited),
      required("contest", &T::contest),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::SignInResponse> {
  using T = vorla::models::SignInResponse;
  static constexpr std::string_view name = "SignInResponse";
  static constexpr auto fields = std::tuple{
      required("token", &T::token),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::TimeResponse> {
  using T = vorla::models::TimeResponse;
  static constexpr std::string_view name = "TimeResponse";
  static constexpr auto fields = std::tuple{
      required("time", &T::time),
  };
};
