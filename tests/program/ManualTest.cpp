// The manual in both languages against the program: its Config.ini
// reference names every key the program reads, and its command-line chapter
// holds the usage text each program prints (generated from the option table),
// and every picture it shows is in the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "core/Config.h"
#include "program/commands/CommandLine.h"

namespace quorin {
namespace {

// The text between the element that opens with `start` and the next "<h2".
std::string Section(const std::string& html, const std::string& start) {
  const size_t from = html.find(start);
  if (from == std::string::npos) return "";
  const size_t to = html.find("<h2", from + start.size());
  return html.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The text of <pre id="…">, its character references read.
std::string Preformatted(const std::string& html, const std::string& id) {
  const std::string open = "<pre id=\"" + id + "\">";
  const size_t from = html.find(open);
  if (from == std::string::npos) return "";
  const size_t start = from + open.size();
  std::string text = html.substr(start, html.find("</pre>", start) - start);
  for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (size_t at; (at = text.find(entity)) != std::string::npos;)
      text.replace(at, std::string(entity).size(), c);
  return text;
}

TEST(ManualTest, BothLanguagesListEveryKeyAndEveryOption) {
  for (const char* language : {"en", "zh"}) {
    const std::string html =
        test::ReadFile(std::string(QUORIN_SOURCE_DIR) + "/docs/manual/" + language + ".html");
    const std::string reference = Section(html, "<h2 id=\"config\">");
    ASSERT_FALSE(reference.empty()) << language;
    std::vector<const char*> keys(TConfig::Keys.begin(), TConfig::Keys.end());
    keys.insert(keys.end(), TConfig::OptionalKeys.begin(), TConfig::OptionalKeys.end());
    for (const char* key : keys)
      EXPECT_NE(reference.find("<code>" + std::string(key) + "</code>"), std::string::npos)
          << language << ": " << key;
    EXPECT_EQ(Preformatted(html, "quorind-help"), Usage(TProgramKind::Server)) << language;
    EXPECT_EQ(Preformatted(html, "quorin-help"), Usage(TProgramKind::Console)) << language;
  }
}

TEST(ManualTest, EveryPictureTheManualShowsIsThere) {
  for (const char* language : {"en", "zh"}) {
    const std::string folder = std::string(QUORIN_SOURCE_DIR) + "/docs/manual/";
    const std::string html = test::ReadFile(folder + language + ".html");
    size_t pictures = 0;
    for (size_t at = html.find("<img src=\""); at != std::string::npos;
         at = html.find("<img src=\"", at + 1)) {
      const size_t from = at + 10;
      const std::string src = html.substr(from, html.find('"', from) - from);
      EXPECT_TRUE(std::filesystem::is_regular_file(folder + src)) << language << ": " << src;
      ++pictures;
    }
    EXPECT_GE(pictures, 5u) << language;  // the contest chapter's
  }
}

}  // namespace
}  // namespace quorin
