// The layers of the source tree, checked on the tree itself: which folder
// may include which (the table of docs/architecture.md), and file names
// unique across the tree. The checker runs on a planted tree too, so a
// checker that finds nothing cannot pass unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// Each folder (a layer) and the folders it may include, itself included.
// Every arrow points down: nothing includes a layer above it.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"src/core", {"src/core"}},
    {"src/data", {"src/data", "src/core"}},
    {"src/ledger", {"src/ledger", "src/data", "src/core"}},
    {"src/http", {"src/http", "src/core"}},
    {"src/site", {"src/site", "src/http", "src/ledger", "src/data", "src/core"}},
    {"src/program", {"src/program", "src/site", "src/http", "src/ledger", "src/data", "src/core"}},
    {"src/admin", {"src/admin", "src/program", "src/http", "src/ledger", "src/data", "src/core"}},
    {"src/console", {"src/console", "src/program", "src/data", "src/core"}},
    {"app", {"app", "src/admin", "src/console", "src/program", "src/core"}},
};

// The layer a file belongs to: its folder under src/ (subfolders belong to
// their layer: src/program/backup is the program layer), or app.
std::string LayerOf(const fs::path& relative) {
  auto it = relative.begin();
  if (it == relative.end()) return "";
  const std::string first = (it++)->string();
  if (first == "app") return "app";
  if (first != "src" || it == relative.end()) return "";
  return "src/" + it->string();
}

// The file a line's #include "…" names; "" for any other line.
std::string QuotedInclude(std::string_view line) {
  const auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with('#')) return "";
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with("include")) return "";
  line.remove_prefix(7);
  skipBlanks();
  if (!line.starts_with('"')) return "";
  const size_t end = line.find('"', 1);
  return end == std::string_view::npos ? "" : std::string(line.substr(1, end - 1));
}

struct TViolation {
  std::string File, Include, Why;
};

// Reads every #include "…" of the C++ files under root/src and root/app and
// says which break the table: an include of a layer the file's layer may
// not include, or one that names no file of the tree.
std::vector<TViolation> IncludeViolations(const fs::path& root) {
  std::vector<TViolation> found;
  for (const char* top : {"src", "app"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const fs::path file = entry.path();
      if (file.extension() != ".h" && file.extension() != ".cpp") continue;
      const fs::path relative = file.lexically_relative(root);
      const std::string layer = LayerOf(relative);
      const auto allowed = kMayInclude.find(layer);
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line)) {
        const std::string name = QuotedInclude(line);
        if (name.empty()) continue;
        // As the compiler looks: beside the file, then from src/.
        fs::path target = file.parent_path() / name;
        if (!fs::exists(target)) target = root / "src" / name;
        if (!fs::exists(target)) {
          found.push_back({relative.string(), name, "names no file of the tree"});
          continue;
        }
        const std::string to =
            LayerOf(fs::canonical(target).lexically_relative(fs::canonical(root)));
        if (allowed == kMayInclude.end())
          found.push_back({relative.string(), name, "its folder is in no layer"});
        else if (!allowed->second.count(to))
          found.push_back({relative.string(), name, layer + " may not include " + to});
      }
    }
  }
  return found;
}

// File names (without their folders) that stand in more than one folder
// of src/, app/ and tests/ (a header and its source are one name apart by
// their extension, so they do not clash).
std::vector<std::string> RepeatedFileNames(const fs::path& root) {
  std::map<std::string, std::vector<std::string>> places;
  for (const char* top : {"src", "app", "tests"}) {
    if (!fs::is_directory(root / top)) continue;
    for (auto it = fs::recursive_directory_iterator(root / top);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "node_modules" || name.ends_with("corpus"))) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = it->path().extension().string();
      if (ext == ".h" || ext == ".cpp")
        places[name].push_back(it->path().lexically_relative(root).string());
    }
  }
  std::vector<std::string> repeated;
  for (const auto& [name, where] : places)
    if (where.size() > 1) repeated.push_back(name);
  return repeated;
}

std::string Describe(const std::vector<TViolation>& violations) {
  std::string text;
  for (const TViolation& v : violations)
    text += v.File + ": \"" + v.Include + "\": " + v.Why + "\n";
  return text;
}

TEST(LayoutTest, EveryIncludePointsDownTheLayers) {
  const auto violations = IncludeViolations(QUORIN_SOURCE_DIR);
  EXPECT_TRUE(violations.empty()) << Describe(violations);
}

TEST(LayoutTest, FileNamesAreUniqueAcrossTheTree) {
  const auto repeated = RepeatedFileNames(QUORIN_SOURCE_DIR);
  EXPECT_TRUE(repeated.empty()) << ::testing::PrintToString(repeated);
}

TEST(LayoutTest, APlantedViolationIsFound) {
  test::TTempDir root;
  for (const char* folder : {"src/core", "src/data", "src/site", "src/http", "tests/site"})
    fs::create_directories(root.Path() / folder);
  test::WriteFile(root.Path() / "src" / "core" / "Text.h", "#pragma once\n");
  test::WriteFile(root.Path() / "src" / "data" / "Votes.h", "#include \"core/Text.h\"\n");
  test::WriteFile(root.Path() / "src" / "site" / "Page.h", "#include \"data/Votes.h\"\n");
  // The host reaching up into the site, and a name that leads nowhere.
  test::WriteFile(root.Path() / "src" / "http" / "Host.cpp",
                  "#include \"core/Text.h\"\n#include \"site/Page.h\"\n#include \"Gone.h\"\n");
  const auto violations = IncludeViolations(root.Path());
  ASSERT_EQ(violations.size(), 2u) << Describe(violations);
  EXPECT_EQ(violations[0].Include, "site/Page.h");
  EXPECT_EQ(violations[0].Why, "src/http may not include src/site");
  EXPECT_EQ(violations[1].Include, "Gone.h");
  test::WriteFile(root.Path() / "tests" / "site" / "Page.h", "");
  EXPECT_EQ(RepeatedFileNames(root.Path()), std::vector<std::string>{"Page.h"});
}

}  // namespace
}  // namespace quorin
