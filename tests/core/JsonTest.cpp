// The API's JSON: what a request object may hold, and what replies write.
#include <gtest/gtest.h>

#include "core/DateTime.h"
#include "core/Json.h"

namespace quorin {
namespace {

using K = TJsonScalar::TKind;

TEST(JsonTest, FlatObjectsAreRead) {
  TJsonObject o;
  std::string error;
  ASSERT_TRUE(ParseJsonObject(
      " {\"a\":\"x\\u00e9\\ud83d\\ude00\\n\\\"\",\"b\":-12.5e1,\"c\":true,\"d\":null,\"e\":0} ", o,
      error))
      << error;
  EXPECT_EQ(o["a"].Kind, K::String);
  // The escape 00e9 becomes the two bytes C3 A9, and the surrogate pair d83d de00 joins into
  // U+1F600, four bytes in UTF-8.
  EXPECT_EQ(o["a"].Text, "x\xC3\xA9\xF0\x9F\x98\x80\n\"");
  EXPECT_EQ(o["b"].Number, -125);
  EXPECT_TRUE(o["c"].Bool);
  EXPECT_EQ(o["d"].Kind, K::Null);
  EXPECT_EQ(o["e"].Kind, K::Number);
  // Lists of ids.
  TJsonObject lists;
  ASSERT_TRUE(ParseJsonObject(R"({"ids": [ 3, 17 ,-2.5e0 ], "none": []})", lists, error)) << error;
  EXPECT_EQ(lists["ids"].Kind, K::Numbers);
  EXPECT_EQ(lists["ids"].Numbers, (std::vector<double>{3, 17, -2.5}));
  // An empty list has no element to show its type, yet it still counts as Numbers.
  EXPECT_EQ(lists["none"].Kind, K::Numbers);
  EXPECT_TRUE(lists["none"].Numbers.empty());
  // o still holds the five members of the first parse; reading {} must clear them, not merge with
  // them.
  EXPECT_TRUE(ParseJsonObject("{}", o, error));
  EXPECT_TRUE(o.empty());
}

TEST(JsonTest, AnythingElseIsRefused) {
  // Lists may hold numbers only, so strings, booleans, objects and nested lists inside them are
  // refused. C0 AF is an overlong form of '/', ED A0 80 is a surrogate put into UTF-8, and 1e999
  // is beyond the range of a double. A repeated key is an error; the last one does not win.
  const char* bad[] = {
      "",
      "[]",
      "{\"a\":[\"1\"]}",
      "{\"a\":[[1]]}",
      "{\"a\":[1,]}",
      "{\"a\":[,1]}",
      "{\"a\":[1 2]}",
      "{\"a\":[1",
      "{\"a\":[true]}",
      "{\"a\":[{}]}",
      "{\"a\":{}}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":01}",
      "{\"a\":1.}",
      "{\"a\":-}",
      "{\"a\":tru}",
      "{\"a\":1} x",
      "{\"a\":1",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\\x\"}",
      "{\"a\":\"\\ud800\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\xC0\xAF\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":1,\"a\":2}",
      "{\"a\":1e999}",
  };
  for (const char* text : bad) {
    TJsonObject o;
    std::string error;
    EXPECT_FALSE(ParseJsonObject(text, o, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  TJsonObject o;
  std::string error;
  // Six bytes before the x's and two after them put this text eight bytes over MaxJsonBytes.
  EXPECT_FALSE(ParseJsonObject("{\"a\":\"" + std::string(MaxJsonBytes, 'x') + "\"}", o, error));
}

TEST(JsonTest, RepliesAreWrittenEscaped) {
  TJsonWriter w;
  w.BeginObject().Field("t", std::string("a\"\\\n<\x01\xFF中")).Field("n", int64_t{-3});
  w.Field("b", false).Key("z").Null().Key("l").BeginArray();
  w.BeginObject().Field("x", 1).EndObject().BeginObject().EndObject().Value("s");
  w.EndArray().EndObject();
  // '<' goes out as an escape, and the stray FF byte becomes U+FFFD (EF BF BD), which keeps the
  // reply valid UTF-8; 中 passes as it is.
  EXPECT_EQ(w.Text(),
            "{\"t\":\"a\\\"\\\\\\n\\u003c\\u0001\xEF\xBF\xBD中\",\"n\":-3,\"b\":false,\"z\":null,"
            "\"l\":[{\"x\":1},{},\"s\"]}");
  // What is written reads back.
  TJsonObject o;
  std::string error;
  ASSERT_TRUE(
      ParseJsonObject(TJsonWriter().BeginObject().Field("k", "<v>").EndObject().Text(), o, error));
  EXPECT_EQ(o["k"].Text, "<v>");
}

TEST(IsoDateTimeTest, ReadAndWritten) {
  const auto t = ParseIsoDateTime("2026-12-31T18:05");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatIsoDateTime(*t), "2026-12-31T18:05:00");
  EXPECT_EQ(FormatIsoDateTime(*ParseIsoDateTime("2024-02-29 23:59:59")), "2024-02-29T23:59:59");
  EXPECT_EQ(FormatIsoDateTime(*ParseIsoDateTime("1900-01-01")), "1900-01-01T00:00:00");
  EXPECT_DOUBLE_EQ(*ParseIsoDateTime("1900-01-01T12:00"), 2.5);  // days since 1899-12-30
  // 1899-12-31 would be day 1 of the count, but it is refused although 1900-01-01 is accepted.
  // Fields need their full width, and a zone suffix is not understood.
  for (const char* bad :
       {"2023-02-29", "2026-13-01", "2026-12-31T24:00", "2026-12-31T18:60", "2026-1-31", "26-12-31",
        "2026-12-31T18:05Z", "2026/12/31", "", "2026-12-31T18:05:5x", "1899-12-31"})
    EXPECT_FALSE(ParseIsoDateTime(bad)) << bad;
}

TEST(DateTimeTest, WaitsAreSaidInDaysHoursAndMinutes) {
  // Minutes are dropped once the wait reaches a day: 1441 is a day and a minute but reads 1天,
  // while 3060 = 2 * 1440 + 180 gives 2天3小时.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0分钟"},           {45, "45分钟"}, {60, "1小时"}, {61, "1小时1分钟"},
      {1439, "23小时59分钟"}, {1440, "1天"},  {1441, "1天"}, {3060, "2天3小时"},
  };
  for (const auto& [minutes, text] : cases) EXPECT_EQ(FormatWait(minutes), text) << minutes;
}

}  // namespace
}  // namespace quorin
