#pragma once
// How a type maps to JSON: specialise vorla::json::Mapping<T> next to the type.
//
// Record (keys written in the order listed; every member type must itself be mappable;
// the record must be default-constructible):
//
//   struct FileInfo { std::string name; uint64_t size = 0; std::optional<std::string> note;
//                     std::vector<std::string> tags; };
//   template <> struct vorla::json::Mapping<FileInfo> {
//     static constexpr std::string_view name = "FileInfo";       // used in error messages
//     static constexpr auto fields = std::tuple{
//         required("name", &FileInfo::name),    // absent or null -> read error
//         required("size", &FileInfo::size),
//         optional("note", &FileInfo::note),    // std::optional<U>: absent/null -> nullopt, written as null
//         defaulted("tags", &FileInfo::tags),   // absent -> the member's value in FileInfo{}; null -> error
//     };
//   };
//   A record without keys: static constexpr auto fields = std::tuple{};
//
// Enumeration of texts (enumerators 0..n-1, texts in enumerator order):
//
//   enum class JudgeRunStatus : uint8_t { Accepted, WrongAnswer, ... };
//   template <> struct vorla::json::Mapping<JudgeRunStatus> {
//     static constexpr std::string_view name = "JudgeRunStatus";
//     static constexpr std::array<std::string_view, 8> texts{"ACCEPTED", "WRONG_ANSWER", ...};
//   };
//
// Tagged union over std::variant: one object, a "type" key naming the kind and the kind's
// own keys beside it. Each alternative is a record with its own Mapping (possibly keyless).
// Either the type is the std::variant itself, or a struct holding it (then name the member):
//
//   using WsEvent = std::variant<ProblemsEvent, NoticeEvent, ...>;
//   template <> struct vorla::json::Mapping<WsEvent> {
//     static constexpr std::string_view name = "WsEvent";
//     static constexpr std::array<std::string_view, 9> tags{"PROBLEMS", "NOTICE", ...};  // per alternative
//     // static constexpr std::string_view tag_key = "type";   // the default
//   };
//
//   struct Problem { struct Choice {...}; struct Text {...}; ...;
//                    std::variant<Choice, Text, File, Code> value; };
//   template <> struct vorla::json::Mapping<Problem> {
//     static constexpr std::string_view name = "Problem";
//     static constexpr std::array<std::string_view, 4> tags{"CHOICE", "TEXT", "FILE", "CODE"};
//     static constexpr auto variant = &Problem::value;
//   };
//
// Envelope: a record whose flattened member writes its keys into the same object, after the
// record's own keys. Own keys are read (and their errors reported) before the flattened part;
// the flattened part skips the envelope's keys as unknown.
//
//   struct WsRequestWithId { std::string id; WsRequest request; };
//   template <> struct vorla::json::Mapping<WsRequestWithId> {
//     static constexpr std::string_view name = "WsRequestWithId";
//     static constexpr auto fields = std::tuple{
//         required("id", &WsRequestWithId::id),
//         flatten(&WsRequestWithId::request),   // -> {"id":"..","type":"SEND_CHAT","message":".."}
//     };
//   };
//
// Untagged union: a std::variant with no Mapping specialisation is written as the bare value of
// the alternative it holds and read by trying the alternatives in order (first match wins):
//
//   using AnswerValue = std::variant<uint16_t, std::string>;   // 3 or "abc"; nothing to declare
//
// Custom mapping, written by hand (reading always goes through a parsed Value):
//
//   template <> struct vorla::json::Mapping<Odd> {
//     static constexpr std::string_view name = "Odd";
//     static ReadResult<Odd> read_value(const Value& v);   // messages: see ReadResult
//     static void write(Writer& w, const Odd& x);          // w.begin_object(); w.key("a"); w.value(x.a); ...
//   };
//
// Built-in: std::string, bool, uint16_t, uint32_t, uint64_t, double, DateTime, Value,
// std::optional<T> (null when empty), std::vector<T>, std::map<std::string, T>.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace vorla::json {

// Unspecialised: the type has no mapping (a std::variant then counts as untagged).
template <class T>
struct Mapping {};

enum class FieldKind : uint8_t { required, optional, defaulted, flatten };

template <class C, class M, FieldKind K>
struct Field {
  using record_type = C;
  using member_type = M;
  static constexpr FieldKind kind = K;
  std::string_view key;
  M C::*member;
};

template <class C, class M>
constexpr Field<C, M, FieldKind::required> required(std::string_view key, M C::*member) {
  return {key, member};
}

template <class C, class M>
constexpr Field<C, std::optional<M>, FieldKind::optional> optional(std::string_view key,
                                                                   std::optional<M> C::*member) {
  return {key, member};
}

template <class C, class M>
constexpr Field<C, M, FieldKind::defaulted> defaulted(std::string_view key, M C::*member) {
  return {key, member};
}

template <class C, class M>
constexpr Field<C, M, FieldKind::flatten> flatten(M C::*member) {
  return {std::string_view{}, member};
}

// Compact writer shared by the generic code and hand-written mappings; commas are automatic.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() { sep(); out_ += '{'; comma_ = false; }
  void end_object() { out_ += '}'; comma_ = true; }
  void begin_array() { sep(); out_ += '['; comma_ = false; }
  void end_array() { out_ += ']'; comma_ = true; }
  void key(std::string_view k) { sep(); string_token(k); out_ += ':'; comma_ = false; }

  void null() { sep(); out_ += "null"; comma_ = true; }
  void boolean(bool b) { sep(); out_ += b ? "true" : "false"; comma_ = true; }
  void string(std::string_view s) { sep(); string_token(s); comma_ = true; }
  void unsigned_integer(uint64_t v);
  void signed_integer(int64_t v);
  void floating(double v);
  // Any mapped type.
  template <class T>
  void value(const T& v);

  std::string& out() { return out_; }

 private:
  void sep() { if (comma_) out_ += ','; }
  void string_token(std::string_view s);

  std::string& out_;
  bool comma_ = false;
};

}  // namespace vorla::json

#include "json/detail/generic.hpp"
