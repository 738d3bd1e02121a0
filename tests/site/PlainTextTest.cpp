/*
 * Checks that PlainText turns HTML into one line of text, with tags and comments dropped and known
 * entities decoded, and that ShortText cuts by character.
 */
#include <gtest/gtest.h>

#include "site/PlainText.h"

namespace quorin {
namespace {

TEST(PlainTextTest, TheTextOfTheAdministratorsHtml) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"张三", "张三"},
      {"<b>张三</b>", "张三"},
      {"第一行\r\n第二行", "第一行 第二行"},
      {"一<br>二", "一 二"},
      {"  <p> A &amp; B </p>\t", "A & B"},
      {"&lt;script&gt; &quot;x&quot; &#39;y&#39;", "<script> \"x\" 'y'"},
      {"a&nbsp;&nbsp;b", "a b"},
      {"a <!-- <b>hidden</b> --> b", "a b"},
      {"&copy; &unknown;", "&copy; &unknown;"},
      {"text <unclosed", "text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.html), c.text) << c.html;
}

// The limit counts characters, not bytes: "a投b" at 2 keeps four UTF-8 bytes. The ellipsis is added
// only when something was cut.
TEST(PlainTextTest, ShortTextNeverCutsACharacter) {
  EXPECT_EQ(ShortText("投票说明", 2), "投票…");
  EXPECT_EQ(ShortText("投票说明", 4), "投票说明");
  EXPECT_EQ(ShortText("abc", 0), "…");
  EXPECT_EQ(ShortText("a投b", 2), "a投…");
}

}  // namespace
}  // namespace quorin
