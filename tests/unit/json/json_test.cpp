/*
 * Tests the JSON library along its two reading roads. One road reads a typed record straight from
 * text with read<T>. The other parses text into a Value with parse and converts it with
 * from_value<T>. read_both runs both roads so most cases can check that they agree on success, on
 * the written result and on the exact error text, and the tests name the few places where they
 * differ: repeated keys and which fault gets reported first. Further cases cover writing through
 * write, write_value and to_value, scalar ranges, string escapes and UTF-8, whole-document rules
 * and depth, date-times, tagged and untagged unions, and a hand-written mapping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "json/json.hpp"
#include "unit/json/test_types.hpp"

namespace vorla::json::testing {
namespace {

// Reads through both roads: straight from text, and from the parsed value.
template <class T>
struct Both {
  // Result of read<T> applied to the text itself.
  ReadResult<T> text;
  // Result of parse followed by from_value<T>, or the parse error when parsing fails.
  ReadResult<T> value;
};

template <class T>
Both<T> read_both(std::string_view text) {
  // The value side starts as a placeholder error. Both branches below overwrite it, so "not
  // parsed" never reaches a test.
  Both<T> out{read<T>(text), std::unexpected(ReadError{"not parsed"})};
  auto parsed = parse(text);
  // A parse failure is copied into value, so a syntax error shows up on both roads with the same
  // message.
  if (parsed) out.value = from_value<T>(*parsed);
  else out.value = std::unexpected(parsed.error());
  return out;
}

// `depth` levels of arrays, or of objects holding one member "k".
std::string nested(size_t depth, bool objects = false) {
  std::string s;
  for (size_t i = 1; i < depth; ++i) s += objects ? "{\"k\":" : "[";
  s += objects ? "{}" : "[]";
  for (size_t i = 1; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// ---- records: field kinds ------------------------------------------------------------------

TEST(JsonRecord, FieldKindsReadTheSameFromTextAndFromValue) {
  struct Case {
    std::string_view input;
    std::string_view written;  // empty: a read error containing `error`
    std::string_view error;
  };
  // From the written forms: name and size are required, note is written as null when absent, tags
  // defaults to [], and retries defaults to 3. Members are written in the record's own order
  // whatever the input order, and unknown keys such as "extra" and "more" are dropped.
  const Case cases[] = {
      {R"({"name":"a","size":1})", R"({"name":"a","size":1,"note":null,"tags":[],"retries":3})", ""},
      {R"({"size":1,"name":"","note":null})", R"({"name":"","size":1,"note":null,"tags":[],"retries":3})", ""},
      {R"( { "retries" : 0 , "tags":["x","y"],"note":"n","size":2,"name":"b" } )",
       R"({"name":"b","size":2,"note":"n","tags":["x","y"],"retries":0})", ""},
      {R"({"name":"a","size":1,"extra":{"deep":[1,2,{"z":null}]},"more":-1.5e3})",
       R"({"name":"a","size":1,"note":null,"tags":[],"retries":3})", ""},
      {R"({"size":1})", "", R"(missing field "name")"},
      {R"({"name":"a"})", "", R"(missing field "size")"},
      {R"({})", "", R"(missing field "name")"},  // the first absent key in table order
      {R"({"name":null,"size":1})", "", "invalid type: null, expected a string at name"},
      {R"({"name":"a","size":1,"tags":null})", "", "invalid type: null, expected a sequence at tags"},
      {R"({"name":"a","size":1,"retries":null})", "", "expected u32 at retries"},
      {R"({"name":"a","size":1,"tags":["x",2]})", "", "invalid type: integer 2, expected a string at tags[1]"},
      {R"({"name":"a","size":1,"note":5})", "", "invalid type: integer 5, expected a string at note"},
      {R"({"name":"a","size":"1"})", "", R"(invalid type: string "1", expected u64 at size)"},
      {R"(["a",1])", "", "invalid type: sequence, expected struct Item"},
      {R"(null)", "", "invalid type: null, expected struct Item"},
  };
  // An empty written means the case must fail, with c.error as a substring of the message on both
  // roads.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_both<Item>(c.input);
    if (c.written.empty()) {
      ASSERT_FALSE(r.text);
      ASSERT_FALSE(r.value);
      EXPECT_NE(r.text.error().message.find(c.error), std::string::npos) << r.text.error().message;
      EXPECT_NE(r.value.error().message.find(c.error), std::string::npos) << r.value.error().message;
    } else {
      ASSERT_TRUE(r.text) << r.text.error().message;
      ASSERT_TRUE(r.value) << r.value.error().message;
      // Writing both results and comparing the text checks that the two roads built equal records.
      EXPECT_EQ(write(*r.text), c.written);
      EXPECT_EQ(write(*r.value), c.written);
    }
  }
}

TEST(JsonRecord, SyntaxErrorsGiveTheirPosition) {
  auto r = read<Item>("{\"name\":\"a\",\n \"tags\":[\"x\" \"y\"]}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "expected ',' or ']' at line 2 column 14");
  auto early = parse(R"({"a":[1,2)");
  ASSERT_FALSE(early);
  // Input cut off inside an array reports that it ends early, not a generic syntax error.
  EXPECT_NE(early.error().message.find("ends early"), std::string::npos) << early.error().message;
}

TEST(JsonRecord, UnknownKeysMustStillBeValidJson) {
  // Each input goes wrong only inside an unknown key's value, through a stray comma, a bad
  // literal, an invalid escape or a leading zero. The reader must check skipped values as strictly
  // as the ones it keeps.
  for (std::string_view bad : {R"({"name":"a","size":1,"x":[1,}"})", R"({"name":"a","x":tru,"size":1})",
                               R"({"name":"a","size":1,"x":"\q"})", R"({"name":"a","size":1,"x":01})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read<Item>(bad));
    EXPECT_FALSE(parse(bad));
  }
}

TEST(JsonRecord, RepeatedKeyIsAnErrorFromTextButTheLaterWinsThroughAValue) {
  std::string_view text = R"({"name":"first","size":1,"name":"second"})";
  auto strict = read<Item>(text);
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message.find(R"(duplicate field "name")"), std::string::npos);

  auto parsed = parse(text);
  ASSERT_TRUE(parsed);
  // A parsed Value keeps only the later "name" and writes its keys in byte order.
  EXPECT_EQ(write_value(*parsed), R"({"name":"second","size":1})");
  auto lenient = from_value<Item>(*parsed);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->name, "second");

  // A repeated key the record does not list is skipped either way.
  EXPECT_TRUE(read<Item>(R"({"x":1,"name":"a","x":2,"size":1})"));
  // In a map the later entry wins on both roads.
  auto map = read_both<Answers>(R"({"answers":{"p":1,"p":"two"}})");
  ASSERT_TRUE(map.text);
  ASSERT_TRUE(map.value);
  // extra has no value in the input and is written as null.
  EXPECT_EQ(write(*map.text), R"({"answers":{"p":"two"},"extra":null})");
  EXPECT_EQ(write(*map.value), R"({"answers":{"p":"two"},"extra":null})");
}

TEST(JsonRecord, FaultyMemberRefusesTheWholeAndTheKeyThatSortsFirstIsReported) {
  std::string_view text =
      R"({"items":[{"name":"a","size":1},{"size":2},{"name":"c","size":3}]})";
  // One bad element makes the whole Holder fail. The path gives the array index, items[1], after
  // the field name.
  auto r = read_both<Holder>(text);
  ASSERT_FALSE(r.text);
  ASSERT_FALSE(r.value);
  EXPECT_EQ(r.text.error().message, R"(missing field "name" at items[1])");
  EXPECT_EQ(r.value.error().message, R"(missing field "name" at items[1])");

  // Through a value the members are taken in byte order of their keys: "note" before "size",
  // and any faulty value before an absent key.
  auto v = parse(R"({"size":-1,"note":7})");
  ASSERT_TRUE(v);
  auto e = from_value<Item>(*v);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "invalid type: integer 7, expected a string at note");
  // Straight from text the first fault in document order ends the read.
  auto t = read<Item>(R"({"size":-1,"note":7})");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "invalid value: integer -1, expected u64 at size");
}

// ---- scalars ----------------------------------------------------------------------------------

TEST(JsonScalar, UnsignedIntegersAreRangeCheckedAndNeverFractional) {
  struct Case {
    std::string_view input;
    bool ok;
  };
  // Limits: small holds 0 to 65535, medium holds up to 4294967295 and large up to the u64 maximum.
  // A number written as a fraction or with an exponent is refused even when its value is whole, as
  // 1.0 and 1e2 are. Strings and booleans are refused too.
  const Case cases[] = {
      {R"({"small":0})", true},
      {R"({"small":65535})", true},
      {R"({"small":65536})", false},
      {R"({"small":70000})", false},
      {R"({"small":-1})", false},
      {R"({"small":1.0})", false},
      {R"({"small":1e2})", false},
      {R"({"small":"1"})", false},
      {R"({"small":true})", false},
      {R"({"medium":4294967295})", true},
      {R"({"medium":4294967296})", false},
      {R"({"large":18446744073709551615})", true},
      {R"({"large":18446744073709551616})", false},
      {R"({"large":-9223372036854775809})", false},
      {R"({"large":2.0})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_both<Numbers>(c.input);
    EXPECT_EQ(r.text.has_value(), c.ok);
    EXPECT_EQ(r.value.has_value(), c.ok);
  }
  auto r = read<Numbers>(R"({"small":70000})");
  ASSERT_FALSE(r);
  // An in-range type with too large a value is an "invalid value"...
  EXPECT_EQ(r.error().message, "invalid value: integer 70000, expected u16 at small");
  r = read<Numbers>(R"({"medium":1.0})");
  ASSERT_FALSE(r);
  // ...while a number in float form is an "invalid type", whatever its value.
  EXPECT_EQ(r.error().message, "invalid type: floating point 1.0, expected u32 at medium");
  auto big = read<Numbers>(R"({"large":18446744073709551615})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->large, std::numeric_limits<uint64_t>::max());
}

TEST(JsonScalar, BooleansAndEnumerationTextsAreExact) {
  // flag takes only the JSON literals true and false. 1, the string "true", the capitalised True
  // and null are all refused.
  EXPECT_TRUE(read<Numbers>(R"({"flag":true})"));
  for (std::string_view bad : {R"({"flag":1})", R"({"flag":"true"})", R"({"flag":True})", R"({"flag":null})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read<Numbers>(bad));
  }
  auto ok = read_both<Box>(R"({"label":"","verdicts":["SKIPPED","ACCEPTED","WRONG_ANSWER"]})");
  ASSERT_TRUE(ok.text);
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.text->verdicts, (std::vector{Verdict::Skipped, Verdict::Accepted, Verdict::WrongAnswer}));
  EXPECT_EQ(write(*ok.value), R"({"label":"","verdicts":["SKIPPED","ACCEPTED","WRONG_ANSWER"]})");

  // Variant names must match exactly, so "Accepted" fails next to "ACCEPTED". The message lists
  // the allowed names and gives the path with the element index.
  auto bad = read_both<Box>(R"({"label":"","verdicts":["ACCEPTED","Accepted"]})");
  ASSERT_FALSE(bad.text);
  ASSERT_FALSE(bad.value);
  EXPECT_EQ(bad.text.error().message,
            R"(unknown variant "Accepted", expected one of "ACCEPTED", "WRONG_ANSWER", "SKIPPED" at verdicts[1])");
  EXPECT_EQ(bad.value.error().message, bad.text.error().message);
}

TEST(JsonScalar, FloatsAreWrittenAsTheShortestRoundTripDecimal) {
  struct Case {
    double value;
    std::string_view written;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // From these cases: whole values keep a ".0". Plain decimal is used from 1e-5 up to 1e15, and
  // exponent form at 1e-6 and below and at 1e16 and above. 9007199254740993.0 cannot be stored as
  // a double and becomes 2^53, which prints as 9007199254740992.0. NaN and both infinities are
  // written as null.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {-1.25e-7, "-1.25e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(format_double(c.value), c.written);
    // The same text must come from format_double, from write on a double, and from writing a Value
    // that holds the double.
    EXPECT_EQ(write(c.value), c.written);
    EXPECT_EQ(write_value(Value(c.value)), c.written);
  }
  // Every written finite value reads back to the same bits.
  std::mt19937_64 rng(7);
  // Seed 7 makes the run repeatable. Raw random bits reach subnormals, negative zero and the
  // largest exponents, and memcmp compares bits, so even the sign of zero must survive the round
  // trip.
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN and infinity are written as null and cannot read back as the same bits, so they are
    // skipped.
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    auto back = read<double>(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(std::memcmp(&d, &*back, sizeof d), 0) << text;
  }
}

TEST(JsonScalar, AnyNumberReadsAsAFloat) {
  auto r = read_both<Numbers>(R"({"real":3})");
  ASSERT_TRUE(r.text);
  ASSERT_TRUE(r.value);
  // An integer is accepted where a double is expected.
  EXPECT_EQ(r.text->real, 3.0);
  EXPECT_EQ(r.value->real, 3.0);
  EXPECT_EQ(read<double>("-1.5E+2").value(), -150.0);
  // Underflow gives 0.0 and is accepted, while overflow past the largest double is refused, as is
  // null.
  EXPECT_EQ(read<double>("1e-400").value(), 0.0);
  EXPECT_FALSE(read<double>("1e400"));
  EXPECT_FALSE(read<double>("null"));
}

TEST(JsonScalar, AnOutOfRangeNumberFailsOnlyWhereItIsRead) {
  // Skipped members may hold any valid number, on both roads.
  auto skipped = read_both<Numbers>(R"({"real":1.5,"unknown":[1e400,-1e400]})");
  ASSERT_TRUE(skipped.text) << skipped.text.error().message;
  ASSERT_TRUE(skipped.value) << skipped.value.error().message;
  EXPECT_EQ(skipped.value->real, 1.5);
  // Read as a float or kept as a value, it is refused.
  auto read_float = read_both<Numbers>(R"({"real":1e400})");
  EXPECT_FALSE(read_float.text);
  ASSERT_FALSE(read_float.value);
  EXPECT_NE(read_float.value.error().message.find("number out of range"), std::string::npos);
  // parse accepts 1e400 inside extra. The failure comes only when from_value turns the kept value
  // into Answers.
  auto parsed = parse(R"({"answers":{},"extra":{"deep":[1,-1e400]}})");
  ASSERT_TRUE(parsed);
  auto kept = from_value<Answers>(*parsed);
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().message.find("number out of range"), std::string::npos);
  // Where a text was expected, the error names what was found.
  auto as_text = from_value<std::string>(*parse("1e400"));
  ASSERT_FALSE(as_text);
  EXPECT_NE(as_text.error().message.find("number out of range"), std::string::npos);
}

TEST(JsonScalar, NumberGrammarIsStrict) {
  // Leading zeros, a bare or trailing dot, a plus sign, an empty exponent, hex, NaN and Infinity,
  // a space after the minus and two dots are all refused by both parse and read<double>.
  for (std::string_view bad : {"01", "1.", ".5", "+1", "-", "1e", "1e+", "0x10", "NaN", "Infinity", "- 1", "1.5.2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse(bad));
    EXPECT_FALSE(read<double>(bad));
  }
  // Negative zero, an uppercase E and a zero exponent are valid.
  for (std::string_view good : {"0", "-0", "10", "1.5", "1E5", "1e-5", "-0.0e0"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(parse(good));
  }
}

// ---- texts ------------------------------------------------------------------------------------

TEST(JsonText, EscapesAreWrittenOurWay) {
  struct Case {
    std::string value;
    std::string_view written;
  };
  const Case cases[] = {
      {"line\nbreak \"quoted\"", R"("line\nbreak \"quoted\"")"},
      {"back\\slash/slash", R"("back\\slash/slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"한글 é 😀", "\"한글 é 😀\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(write(c.value), c.written);
    EXPECT_EQ(write_value(Value(c.value)), c.written);
    auto back = read<std::string>(c.written);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.value);
  }
}

TEST(JsonText, WrittenTextIsAlwaysValidUtf8) {
  // Invalid bytes become U+FFFD, while the quote between them is still escaped. The cut-off
  // sequence \xe2\x82 becomes one replacement, and \xc0\xaf becomes two.
  EXPECT_EQ(write(std::string("a\xff\"b\xe2\x82")), "\"a\uFFFD\\\"b\uFFFD\"");
  EXPECT_EQ(write_value(Value(std::string("\xc0\xaf한"))), "\"\uFFFD\uFFFD한\"");
}

TEST(JsonText, EscapesAndUtf8AreCheckedWhenRead) {
  struct Case {
    std::string_view input;
    std::string_view value;  // empty with ok=false: refused
    bool ok;
  };
  const Case cases[] = {
      {R"("\u00e9\u0041\/")", "éA/", true},
      {R"("\uD83D\uDE00")", "😀", true},
      {R"("\ud83d\ude00")", "😀", true},
      {R"("\uD83D")", "", false},
      {R"("\uD83Dx")", "", false},
      {R"("\uDE00")", "", false},
      {R"("\u12")", "", false},
      {R"("\x")", "", false},
      {"\"tab\tn\"", "", false},
      {"\"\x01n\"", "", false},
      {R"("\uD83D\uE000")", "", false},
      {"\"\xff\"", "", false},
      {"\"\xc3\"", "", false},
      {"\"\xc0\xaf\"", "", false},        // overlong
      {"\"\xed\xa0\x80\"", "", false},    // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "", false},  // beyond U+10FFFF
      {R"("open)", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read<std::string>(c.input);
    EXPECT_EQ(r.has_value(), c.ok);
    // The value is compared only for accepted cases; refused cases just check that reading fails.
    if (c.ok && r) {
      EXPECT_EQ(*r, c.value);
    }
    EXPECT_EQ(parse(c.input).has_value(), c.ok);
    // Inside a skipped member too.
    std::string wrapped = std::string(R"({"name":"a","size":1,"skip":)") + std::string(c.input) + "}";
    EXPECT_EQ(read<Item>(wrapped).has_value(), c.ok);
  }
}

TEST(JsonText, RawControlCharactersEndAt0x1F) {
  // A raw byte inside a string, as a value (read, parsed, skipped) and as a key: up to 0x1F
  // it must have been escaped; from 0x20 on it is taken as it stands.
  struct Case {
    char byte;
    bool ok;
  };
  const Case cases[] = {{'\x00', false}, {'\x1f', false}, {'\x20', true}, {'\x7f', true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.byte)));
    // For example, byte 0x1f gives the text "a", 0x1f, "b" in quotes, which must fail. Byte 0x20
    // gives "a b", which must read back unchanged.
    const std::string inner = std::string("a") + c.byte + "b";
    const std::string text = "\"" + inner + "\"";
    auto value = read<std::string>(text);
    ASSERT_EQ(value.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*value, inner);
    } else {
      EXPECT_NE(value.error().message.find("control character"), std::string::npos) << value.error().message;
    }
    EXPECT_EQ(parse(text).has_value(), c.ok);
    const std::string skipped = R"({"name":"a","size":1,"skip":)" + text + "}";
    EXPECT_EQ(read<Item>(skipped).has_value(), c.ok);
    EXPECT_EQ(parse(skipped).has_value(), c.ok);
    // As a key, the string is one that Item does not list, so only the control-byte rule decides
    // the result.
    const std::string keyed = "{" + text + R"(:1,"name":"a","size":1})";
    EXPECT_EQ(read<Item>(keyed).has_value(), c.ok);
    EXPECT_EQ(parse(keyed).has_value(), c.ok);
  }
}

TEST(JsonText, EscapedKeysMatchTheirFields) {
  // Escapes in keys are decoded before matching, so these keys reach the name and size fields.
  auto r = read<Item>(R"({"n\u0061me":"a","\u0073ize":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "a");
}

TEST(JsonText, ToValidUtf8ReplacesEachInvalidSequence) {
  struct Case {
    std::string input;
    std::string output;
  };
  // Each maximal invalid sequence gets one U+FFFD. A lead byte that can never start a valid
  // sequence, such as \xc0, is replaced on its own, and so is its continuation byte. The encoded
  // surrogate \xed\xa0\x80 gives three replacements.
  const Case cases[] = {
      {"plain", "plain"},
      {"한글", "한글"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD"},                 // truncated sequence: one replacement
      {"\xe2\x82x", "\uFFFDx"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},          // overlong lead is invalid on its own
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf0\x9f\x98\x80", "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.output);
  }
}

// ---- document rules -----------------------------------------------------------------------------

TEST(JsonDocument, ExactlyOneValueWithoutByteOrderMark) {
  // Refused: no value, whitespace only, two values, trailing bytes, trailing commas, single
  // quotes, a byte order mark, a partial literal, and a key with no colon or no value.
  for (std::string_view bad : {"", "   ", "{} {}", "1 2", "{}x", "[1,]", "{\"a\":1,}", "{'a':1}", "[1 2]",
                               "\xEF\xBB\xBF{}", "nul", "{\"a\"}", "{\"a\" 1}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse(bad));
    EXPECT_FALSE(read<Value>(bad));
  }
  // Whitespace around the single value is allowed, including CR and LF.
  EXPECT_TRUE(parse(" \n\t{ } \r\n"));
  auto bom = read<Item>("\xEF\xBB\xBF{\"name\":\"a\",\"size\":1}");
  ASSERT_FALSE(bom);
  // With a byte order mark, the error names it instead of reporting an unexpected character.
  EXPECT_NE(bom.error().message.find("byte order mark"), std::string::npos);
}

TEST(JsonDocument, DepthOf127IsAcceptedAnd128Refused) {
  // The same limit of 127 levels holds for arrays and for objects, and the refusal names the
  // limit.
  for (bool objects : {false, true}) {
    EXPECT_TRUE(parse(nested(127, objects)));
    EXPECT_TRUE(read<Value>(nested(127, objects)));
    auto deep = parse(nested(128, objects));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message.find("127"), std::string::npos);
  }
  // A skipped member counts from the document's root: the record is level 1.
  std::string ok = R"({"name":"a","size":1,"x":)" + nested(126) + "}";
  std::string too_deep = R"({"name":"a","size":1,"x":)" + nested(127) + "}";
  EXPECT_TRUE(read<Item>(ok));
  EXPECT_FALSE(read<Item>(too_deep));
  // Far deeper input is refused without exhausting the stack.
  std::string huge(1'000'000, '[');
  EXPECT_FALSE(parse(huge));
  EXPECT_FALSE(read<Item>(huge));
  EXPECT_FALSE(read<Item>(R"({"name":"a","size":1,"x":)" + huge));
}

TEST(JsonDocument, ParsedObjectsAreWrittenInByteOrderOfKeys) {
  // Keys are sorted by their bytes: "B" (0x42), then "_" (0x5F), then lowercase, then "é", whose
  // UTF-8 lead byte is above ASCII. 2.50 is rewritten as 2.5, while -3 stays an integer.
  auto v = parse(R"({"b":1,"a":{"y":[true,null,-3,2.50],"x":"s"},"B":0,"é":1,"_":1})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_value(*v), R"({"B":0,"_":1,"a":{"x":"s","y":[true,null,-3,2.5]},"b":1,"é":1})");
  // An object built through operator[] is also written in key order, not in insertion order.
  Value built = Value::object();
  built["message"] = "M";
  built["args"] = Value::array({"x"});
  EXPECT_EQ(write_value(built), R"({"args":["x"],"message":"M"})");
}

// ---- date-times ---------------------------------------------------------------------------------

TEST(JsonDateTime, AcceptedFormsReadAsTheSameInstant) {
  const DateTime march = *parse_date_time("2025-03-01T00:00:00Z");
  EXPECT_EQ(format_date_time(march), "2025-03-01T00:00:00Z");
  // 1740787200 is the epoch second for the reference instant, 2025-03-01T00:00:00Z.
  EXPECT_EQ(march.seconds, 1740787200);
  // Every form converts to UTC. +09:00 and +0900 are subtracted, and -00:30 and -09:00 carry the
  // time over to the next day. Z, T and UTC are case-insensitive, a space may come before the
  // zone, trailing spaces are allowed after UTC, and twelve zero fraction digits are accepted.
  for (std::string_view form :
       {"2025-03-01T09:00:00+09:00", "2025-03-01 00:00:00z", "2025-03-01t00:00:00Z", "2025-03-01T00:00:00UTC",
        "2025-03-01T00:00:00 utc", "2025-03-01T00:00:00 Utc  ", "2025-03-01T09:00:00+0900",
        "2025-02-28T23:30:00-00:30", "2025-02-28T15:00:00 -09:00", "2025-03-01T00:00:00.000000000000Z",
        "2025-03-01T00:00:00+00:00"}) {
    SCOPED_TRACE(form);
    auto r = parse_date_time(form);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, march);
  }
}

TEST(JsonDateTime, FractionsKeepNineDigitsAndAreWrittenIn3_6Or9) {
  struct Case {
    std::string_view input;
    uint32_t nanos;
    std::string_view written;
  };
  // Digits past the ninth are cut off, not rounded: .123456789999 keeps 123456789. Output uses the
  // fewest of 3, 6 or 9 digits that holds the value exactly, so .5 gives .500 and .1234567 gives
  // .123456700.
  const Case cases[] = {
      {"2025-03-01T00:00:00.5Z", 500'000'000, "2025-03-01T00:00:00.500Z"},
      {"2025-03-01T00:00:00.123Z", 123'000'000, "2025-03-01T00:00:00.123Z"},
      {"2025-03-01T00:00:00.123456Z", 123'456'000, "2025-03-01T00:00:00.123456Z"},
      {"2025-03-01T00:00:00.1234567Z", 123'456'700, "2025-03-01T00:00:00.123456700Z"},
      {"2025-03-01T00:00:00.123456789999Z", 123'456'789, "2025-03-01T00:00:00.123456789Z"},
      {"2025-03-01T00:00:00.000001Z", 1'000, "2025-03-01T00:00:00.000001Z"},
      {"2025-03-01T00:00:00.000000001Z", 1, "2025-03-01T00:00:00.000000001Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_date_time(c.input);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->nanos, c.nanos);
    EXPECT_EQ(format_date_time(*r), c.written);
  }
}

TEST(JsonDateTime, CivilArithmeticCoversEveryYear) {
  struct Case {
    DateTime value;
    std::string_view written;
  };
  // 4107542400 seconds is 130 years of 365 days plus 32 leap days (1972 to 2096), plus 59 days for
  // January and February. That lands on 2100-03-01, so 2100 is not a leap year, while 2000 has its
  // February 29. Years before 1970 come from negative seconds. Year 0 is written with four digits,
  // years past 9999 take a '+', and years below 0 take a '-'.
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{4107542400, 0}, "2100-03-01T00:00:00Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
      {{253402300800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62167219201, 0}, "-0001-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(format_date_time(c.value), c.written);
    // Forms with a sign are only written; they are not read back.
    if (c.written[0] != '+' && c.written[0] != '-') {
      auto back = parse_date_time(c.written);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, c.value);
    }
  }
  // Extremes of the representation do not overflow.
  EXPECT_FALSE(format_date_time({std::numeric_limits<int64_t>::max() / 2, 0}).empty());
  EXPECT_FALSE(format_date_time({std::numeric_limits<int64_t>::min() / 2, 0}).empty());
}

TEST(JsonDateTime, OtherTextsAreRefusedWithTheReason) {
  struct Case {
    std::string_view input;
    std::string_view reason;
  };
  // A missing zone or time means the text ended too early. The partial zone "UT" does too, while a
  // bad separator, short fields, trailing text or a leading space count as unexpected characters.
  // Calendar and clock limits are checked: 2025 has no February 29, and hour 24, minute 60 and
  // offsets of 24 hours or 60 minutes are out of range.
  const Case cases[] = {
      {"2025-03-01T00:00:00", "ends too early"},
      {"2025-03-01", "ends too early"},
      {"2025-03-01T00:00:00.Z", "unexpected character"},
      {"2025-03-01T00:00Z", "unexpected character"},
      {"2025-03-01X00:00:00Z", "unexpected character"},
      {"25-03-01T00:00:00Z", "unexpected character"},
      {"2025-3-01T00:00:00Z", "unexpected character"},
      {"2025-03-01T00:00:00Zx", "unexpected character"},
      {"2025-03-01T00:00:00+9:00", "unexpected character"},
      {"2025-03-01T00:00:00UT", "ends too early"},
      {" 2025-03-01T00:00:00Z", "unexpected character"},
      {"2025-02-29T00:00:00Z", "out of range"},
      {"2025-13-01T00:00:00Z", "out of range"},
      {"2025-03-01T24:00:00Z", "out of range"},
      {"2025-03-01T00:60:00Z", "out of range"},
      {"2025-03-01T00:00:00+24:00", "out of range"},
      {"2025-03-01T00:00:00+09:60", "out of range"},
      {"", "ends too early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_date_time(c.input);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
  }
  // Second 60 is accepted, unlike minute 60.
  EXPECT_TRUE(parse_date_time("2024-02-29T23:59:60Z"));  // leap second
  auto field = read_both<Stamp>(R"({"at":"2025-03-01"})");
  ASSERT_FALSE(field.text);
  // The error ends with " at " and the field path, and the field is named "at".
  EXPECT_NE(field.text.error().message.find("at at"), std::string::npos) << field.text.error().message;
  EXPECT_FALSE(field.value);
  // A number of epoch seconds is refused where a date-time string is expected.
  EXPECT_FALSE(read<Stamp>(R"({"at":1740787200})"));
}

TEST(JsonDateTime, FieldRoundTripsInUtc) {
  auto r = read_both<Stamp>(R"({"at":"2025-03-01T09:00:00.250+09:00"})");
  ASSERT_TRUE(r.text);
  ASSERT_TRUE(r.value);
  // The +09:00 offset is applied on reading. Writing always uses Z and keeps the three fraction
  // digits.
  EXPECT_EQ(write(*r.text), R"({"at":"2025-03-01T00:00:00.250Z"})");
  EXPECT_EQ(to_value(*r.value), Value({{"at", "2025-03-01T00:00:00.250Z"}}));
}

// ---- unions -------------------------------------------------------------------------------------

TEST(JsonTaggedUnion, TypeMayStandAnywhereAndIsWrittenFirst) {
  // Wherever "type" appears in the input, it is written first. A nested object whose own "type"
  // sits under an unknown key is skipped. Index 2 is BOX, the third name in the variant list.
  for (std::string_view text : {R"({"type":"BOX","label":"l","verdicts":[]})",
                                R"({"label":"l","verdicts":[],"type":"BOX"})",
                                R"({"label":"l","type":"BOX","x":{"type":"CIRCLE"},"verdicts":[]})"}) {
    SCOPED_TRACE(text);
    auto r = read_both<Shape>(text);
    ASSERT_TRUE(r.text) << r.text.error().message;
    ASSERT_TRUE(r.value) << r.value.error().message;
    EXPECT_EQ(r.text->value.index(), 2u);
    EXPECT_EQ(write(*r.text), R"({"type":"BOX","label":"l","verdicts":[]})");
    EXPECT_EQ(write(*r.value), R"({"type":"BOX","label":"l","verdicts":[]})");
  }
  // EMPTY has no fields, so an extra radius of any type is dropped and not checked.
  auto empty = read_both<Shape>(R"({"type":"EMPTY","radius":"ignored"})");
  ASSERT_TRUE(empty.text);
  ASSERT_TRUE(empty.value);
  EXPECT_EQ(write(*empty.text), R"({"type":"EMPTY"})");
}

TEST(JsonTaggedUnion, TagErrorsComeBeforeFieldErrors) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // With no tag, or a tag that is unknown or not a string, the tag error is reported even when
  // radius is also wrong or comes earlier. Only after a valid tag are the chosen variant's fields
  // checked.
  const Case cases[] = {
      {R"({"radius":1})", R"(missing field "type")"},
      {R"({"radius":"x"})", R"(missing field "type")"},
      {R"({"radius":"x","type":"circle"})",
       R"(unknown variant "circle", expected one of "CIRCLE", "EMPTY", "BOX" at type)"},
      {R"({"type":null,"radius":1})", "invalid type: null, expected variant identifier at type"},
      {R"({"type":3,"radius":1})", "invalid type: integer 3, expected variant identifier at type"},
      {R"({"type":"CIRCLE"})", R"(missing field "radius")"},
      {R"({"type":"CIRCLE","radius":-1})", "invalid value: integer -1, expected u32 at radius"},
      {R"([])", "invalid type: sequence, expected internally tagged enum Shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_both<Shape>(c.input);
    ASSERT_FALSE(r.text);
    ASSERT_FALSE(r.value);
    EXPECT_EQ(r.text.error().message, c.error);
    EXPECT_EQ(r.value.error().message, c.error);
  }
}

TEST(JsonTaggedUnion, RepeatedTagFollowsTheDuplicateRules) {
  std::string_view text = R"({"type":"EMPTY","label":"l","type":"BOX","verdicts":[]})";
  auto strict = read<Shape>(text);
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message.find(R"(duplicate field "type")"), std::string::npos);
  // The value road keeps the later tag, BOX, and then needs BOX's label and verdicts, which are
  // present.
  auto lenient = from_value<Shape>(parse(text).value());
  ASSERT_TRUE(lenient) << lenient.error().message;
  EXPECT_EQ(lenient->value.index(), 2u);  // the later tag, which needs BOX's fields
}

TEST(JsonTaggedUnion, BareVariantWithItsOwnTagKey) {
  // Event uses "kind" as its tag key. "type" is then an ordinary unknown key, so "BOX" there does
  // not affect the result.
  auto r = read_both<Event>(R"({"radius":5,"kind":"CIRCLE","type":"BOX"})");
  ASSERT_TRUE(r.text) << r.text.error().message;
  ASSERT_TRUE(r.value);
  EXPECT_EQ(std::get<Circle>(*r.text).radius, 5u);
  // The tag is written first under "kind", followed by the variant's fields in order.
  EXPECT_EQ(write(Event{Box{"b", {Verdict::Accepted}}}), R"({"kind":"BOX","label":"b","verdicts":["ACCEPTED"]})");
}

TEST(JsonEnvelope, OwnKeysComeFirstOnBothSides) {
  Envelope env{"e1", Shape{Circle{7}}};
  // The envelope's own id comes first, followed by the inner shape's tag and fields at the same
  // level.
  EXPECT_EQ(write(env), R"({"id":"e1","type":"CIRCLE","radius":7})");
  EXPECT_EQ(write(Envelope{"e2", Shape{Empty{}}}), R"({"id":"e2","type":"EMPTY"})");
  EXPECT_EQ(to_value(env), parse(write(env)).value());

  auto r = read_both<Envelope>(R"({"radius":7,"type":"CIRCLE","id":"e1"})");
  ASSERT_TRUE(r.text) << r.text.error().message;
  ASSERT_TRUE(r.value);
  EXPECT_EQ(write(*r.text), R"({"id":"e1","type":"CIRCLE","radius":7})");

  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // On both roads, a bad or missing id is reported before an unknown variant, and a bad id is
  // reported even when the tag is also bad. With a known tag, the variant's field errors come
  // last.
  const Case cases[] = {
      {R"({"id":null,"type":"nope"})", "invalid type: null, expected a string at id"},
      {R"({"type":"nope"})", R"(missing field "id")"},
      {R"({"id":"a","type":"nope","radius":null})", R"(unknown variant "nope")"},
      {R"({"id":"a"})", R"(missing field "type")"},
      {R"({"id":"a","type":"CIRCLE","radius":null})", "expected u32 at radius"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto b = read_both<Envelope>(c.input);
    ASSERT_FALSE(b.text);
    ASSERT_FALSE(b.value);
    EXPECT_NE(b.text.error().message.find(c.error), std::string::npos) << b.text.error().message;
    EXPECT_NE(b.value.error().message.find(c.error), std::string::npos) << b.value.error().message;
  }
  // A repeated id is refused when reading straight from text.
  EXPECT_FALSE(read<Envelope>(R"({"id":"a","type":"EMPTY","id":"b"})"));
}

TEST(JsonUntaggedUnion, NumberOrTextWrittenBare) {
  Answers a;
  // Each answer holds either a u16 or a string and is written bare, with no tag.
  a.answers["p1"] = uint16_t{3};
  a.answers["p2"] = std::string("abc");
  a.answers["p3"] = uint16_t{65535};
  EXPECT_EQ(write(a), R"({"answers":{"p1":3,"p2":"abc","p3":65535},"extra":null})");
  auto r = read_both<Answers>(R"({"answers":{"p1":0,"p2":"3"},"extra":{"z":[1.5]}})");
  ASSERT_TRUE(r.text);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(std::get<uint16_t>(r.text->answers["p1"]), 0);
  EXPECT_EQ(std::get<std::string>(r.text->answers["p2"]), "3");
  EXPECT_EQ(write(*r.value), R"({"answers":{"p1":0,"p2":"3"},"extra":{"z":[1.5]}})");
  // true, 70000, 1.0 and null fit neither alternative. The error says the value is untagged and
  // gives the path as answers.p, joining the map key with a dot.
  for (std::string_view bad : {R"({"answers":{"p":true}})", R"({"answers":{"p":70000}})",
                               R"({"answers":{"p":1.0}})", R"({"answers":{"p":null}})"}) {
    SCOPED_TRACE(bad);
    auto e = read_both<Answers>(bad);
    ASSERT_FALSE(e.text);
    ASSERT_FALSE(e.value);
    EXPECT_NE(e.text.error().message.find("untagged"), std::string::npos);
    EXPECT_NE(e.text.error().message.find("at answers.p"), std::string::npos) << e.text.error().message;
  }
}

TEST(JsonCustom, HandWrittenMappingOnBothRoads) {
  Holder h;
  h.point = Point{1, 2};
  // point is written by a hand-written mapping as a two-element array. The written form shows that
  // items defaults to an empty list.
  EXPECT_EQ(write(h), R"({"items":[],"point":[1,2]})");
  EXPECT_EQ(to_value(h), parse(write(h)).value());
  auto r = read_both<Holder>(R"({"point":[4,5]})");
  ASSERT_TRUE(r.text);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.text->point->y, 5u);
  auto bad = read_both<Holder>(R"({"point":[4]})");
  ASSERT_FALSE(bad.text);
  // The mapping's own message is used when the array does not have exactly two elements.
  EXPECT_EQ(bad.text.error().message, "expected [x, y] at point");
  // Text cut off inside the custom array still fails on the text road.
  EXPECT_FALSE(read<Holder>(R"({"point":[4,)"));
}

TEST(JsonToValue, MatchesTheWrittenText) {
  Item item{"n", 5, std::nullopt, {"a", "b"}, 0};
  // to_value must build the same Value that parsing the written text gives.
  EXPECT_EQ(to_value(item), parse(write(item)).value());
  Numbers n{1, 2, 3, 0.25, true};
  // Through a Value, the keys come out in byte order, not in the record's field order.
  EXPECT_EQ(write_value(to_value(n)), R"({"flag":true,"large":3,"medium":2,"real":0.25,"small":1})");
  Numbers nan{0, 0, 0, std::nan(""), false};
  // A NaN field becomes null in the Value, matching how a NaN is written as text.
  EXPECT_TRUE(to_value(nan)["real"].is_null());
}

}  // namespace
}  // namespace vorla::json::testing
