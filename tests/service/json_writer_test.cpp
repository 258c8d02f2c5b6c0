/*
 * Checks the JSON text that the service sends, byte for byte. Values are wrapped in Json and
 * written by encodeJSON, which keeps valid UTF-8 as it is, or by asciiJSON, which escapes whatever
 * lies outside ASCII and suits a header. Numbers are also tested through jsonNumber alone, by
 * reading them back. The last two tests follow the path of real answers: a Report turned into JSON
 * by toJson, and jsonOut filling a Response. The tests share no state and need no order.
 */
#include "service/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace qv7 {
namespace {

TEST(JsonWriter, EscapesStrings) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"hola", R"("hola")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<script>&amp;", R"("\u003cscript\u003e\u0026amp;")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"DIN\u00c1MICO \u00b7 \u20ac \U0001F3B5", "\"DIN\u00c1MICO \u00b7 \u20ac \U0001F3B5\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // cut short at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                    // one escape per stray byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80\xbf", R"("\ufffd\ufffd")"},
      {"\ufffd", "\"\ufffd\""},  // a real U+FFFD stays UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(Json(c.in)), c.out) << c.in;
}

TEST(JsonWriter, WritesNumbersShortestAndPlainInsideTheUsualRange) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {48000.0, "48000"},
      {-9.0, "-9"},
      {1.5, "1.5"},
      {-14.02, "-14.02"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e-6, "0.000001"},
      {-1.5e-6, "-0.0000015"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.25e22, "-1.25e+22"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(Json(c.in)), c.out) << c.in;
}

TEST(JsonWriter, NumbersReadBackExactly) {
  // A spread of magnitudes, including awkward ones near each power of ten.
  for (int e = -320; e <= 308; e += 7) {
    // 9.999999999999998 lies just under the next power of ten, where rounding to too few digits
    // would carry over to it, and 1.2345678901234567 needs all its digits.
    for (double m : {1.0, 1.2345678901234567, 9.999999999999998, 3.0000000000000004}) {
      const double x = m * std::pow(10.0, e);
      if (!std::isfinite(x)) continue;
      const std::string text = jsonNumber(x);
      double back = 0;
      const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(res.ec, std::errc()) << text;
      // The parser must stop exactly at the end, or trailing characters would go unnoticed.
      EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
      EXPECT_EQ(back, x) << text;
      const double mag = std::fabs(x);
      // The same window as in the table above, judged by size without sign: 9.99e-7 takes an
      // exponent and 1e-6 does not.
      const bool plain = mag == 0 || (mag >= 1e-6 && mag < 1e21);
      EXPECT_EQ(text.find('e') == std::string::npos, plain) << text;
    }
  }
}

TEST(JsonWriter, WritesIntegersBooleansNullAndContainers) {
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 alone does
  // not fit the signed type.
  EXPECT_EQ(encodeJSON(Json(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(encodeJSON(Json(0)), "0");
  EXPECT_EQ(encodeJSON(Json(true)), "true");
  EXPECT_EQ(encodeJSON(Json(false)), "false");
  EXPECT_EQ(encodeJSON(Json()), "null");
  EXPECT_EQ(encodeJSON(Json(Json::Array{})), "[]");
  EXPECT_EQ(encodeJSON(Json(Json::Array{1, "a", nullptr})), R"([1,"a",null])");
  // Map keys in ascending byte order (upper case before lower, UTF-8 after ASCII); record
  // fields as given.
  EXPECT_EQ(encodeJSON(Json::map({{"b", 1}, {"a", 2}, {"\u00e1", 3}, {"B", 4}, {"", 5}})),
            "{\"\":5,\"B\":4,\"a\":2,\"b\":1,\"\u00e1\":3}");
  EXPECT_EQ(encodeJSON(Json::record({{"t", "x"}, {"msg", "y"}})), R"({"t":"x","msg":"y"})");
  EXPECT_EQ(encodeJSON(Json::record({})), "{}");
  // Keys go through the same escaping as string values.
  EXPECT_EQ(encodeJSON(Json::map({{"<k>", Json::Array{Json::record({{"a", 1.5}})}}})),
            R"({"\u003ck\u003e":[{"a":1.5}]})");
}

// Characters beyond U+FFFF need two escapes, a surrogate pair. For U+1F3B5, taking away 0x10000
// leaves 0xF3B5; its upper bits 0x3C give d83c and its lower ten bits 0x3B5 give dfb5. DEL and the
// tilde are ASCII and stay.
TEST(JsonWriter, AsciiFormEscapesEveryNonASCIICharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"DIN\u00c1MICO", R"("DIN\u00c1MICO")"}, {"\u00b7\u20ac\uffff", R"("\u00b7\u20ac\uffff")"},
      {"\U0001F3B5", R"("\ud83c\udfb5")"},     {"\U0010FFFF", R"("\udbff\udfff")"},
      {"\xff<", R"("\ufffd\u003c")"},          {"\x7f~ ", "\"\x7f~ \""},
  };
  for (const auto& c : cases) EXPECT_EQ(asciiJSON(Json(c.in)), c.out) << c.in;
}

TEST(JsonWriter, ReportFieldsInDeclaredOrder) {
  // The values are given by position, so swapping two fields of the same type in Report would
  // still compile. They are all different here, so that such a swap shows up in the text.
  const Report r{"QV7 RENDER ENGINE 2.1.0",
                 "DIN\u00c1MICO",
                 48000,
                 3.5,
                 -23.1,
                 -6.02,
                 -14,
                 -1.5,
                 2.25,
                 -0.75,
                 0.42};
  const std::string text = asciiJSON(toJson(r));
  EXPECT_EQ(text,
            R"({"engine":"QV7 RENDER ENGINE 2.1.0","preset":"DIN\u00c1MICO","sampleRate":48000,)"
            R"("seconds":3.5,"lufsIn":-23.1,"truePeakIn":-6.02,"lufs":-14,"truePeak":-1.5,)"
            R"("glueMaxDb":2.25,"limiterMaxDb":-0.75,"processSeconds":0.42})");
  for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
}

// The type set beforehand is replaced, not added a second time, and the Vary header survives,
// which leaves two headers. Looking the type up in small letters shows that header names are found
// without regard to case.
TEST(JsonWriter, JsonOutSetsTypeStatusAndNewline) {
  Response res;
  res.set("Content-Type", "text/plain");
  res.set("Vary", "Origin");
  jsonOut(res, 404, Json::map({{"error", "not found"}}));
  EXPECT_EQ(res.status, 404);
  ASSERT_NE(res.header("content-type"), nullptr);
  EXPECT_EQ(*res.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(std::string(res.body.begin(), res.body.end()), "{\"error\":\"not found\"}\n");
}

}  // namespace
}  // namespace qv7
