// What a record's text may carry: every character that ends a line or turns the direction of
// what follows in some viewer is written escaped, as are bytes that are not UTF-8; everything
// else, other scripts included, is written as it came.

#include "log/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vorla::log::Capture;
using vorla::log::escape_controls;

struct Case {
  std::string name;
  std::string raw;
  std::string written;
};

const Case CASES[] = {
    {"plain ASCII", "Upload failed: 403", "Upload failed: 403"},
    {"Korean and emoji", "파일이 존재하지 않습니다. \xF0\x9F\x98\x80", "파일이 존재하지 않습니다. \xF0\x9F\x98\x80"},
    {"C0 controls and DEL", "a\nb\rc\td\x1b[2J\x7f", "a\\nb\\rc\\td\\x1b[2J\\x7f"},
    {"C1 control", "a\xC2\x85z", "a\\u0085z"},
    {"line separator", "ok\xE2\x80\xA8INFO forged", "ok\\u2028INFO forged"},
    {"paragraph separator", "ok\xE2\x80\xA9", "ok\\u2029"},
    {"embeddings, override and pop",
     "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
     "\\u202a\\u202b\\u202c\\u202d\\u202e"},
    {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
    // Their neighbours are ordinary punctuation.
    {"beside the controls", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    {"stray continuation byte", "a\x80z", "a\\x80z"},
    {"lone lead byte", "a\xC3", "a\\xc3"},
    {"cut sequence", "a\xE2\x80z", "a\\xe2\\x80z"},
    {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
    {"overlong three bytes", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
    {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"bytes that never start UTF-8", "\xF8\xFE\xFF", "\\xf8\\xfe\\xff"},
    // A broken byte does not swallow the character after it.
    {"broken byte before a separator", "\xE2\xE2\x80\xA8", "\\xe2\\u2028"},
};

TEST(LogEscape, LineAndDirectionControlsAndInvalidBytesAreEscaped) {
  for (const auto& c : CASES) EXPECT_EQ(escape_controls(c.raw), c.written) << c.name;
}

TEST(LogEscape, RecordsCarryTheEscapedText) {
  Capture capture;
  for (const auto& c : CASES) {
    capture.clear();
    vorla::log::warn("vorla_contest_engine_lib::services::socket", "Failed to parse JSON: {}", c.raw);
    ASSERT_EQ(capture.records().size(), 1u) << c.name;
    EXPECT_EQ(capture.records()[0].text, "Failed to parse JSON: " + c.written) << c.name;
  }
}

}  // namespace
