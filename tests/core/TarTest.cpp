// tar archives: what the writer writes comes back through the reader and
// through GNU tar, whatever the names' lengths; the reader refuses damaged
// and hostile archives instead of reading them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "TestSupport.h"
#include "core/Sha256.h"
#include "core/Tar.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// The writer hands its bytes out in pieces through the callback, and they are joined here in
// order. Finish must come after the last entry, since it ends the archive; without those closing
// bytes the reader throws, as the "no end blocks" case below shows.
std::string Archive(const std::function<void(TTarWriter&)>& fill) {
  std::string bytes;
  TTarWriter tar([&](const char* data, size_t size) { bytes.append(data, size); });
  fill(tar);
  tar.Finish();
  return bytes;
}

struct TRead {
  std::string Name;
  bool Folder;
  std::string Bytes;
};

// Drains the whole archive, folders and data included, so damage anywhere in it comes out of this
// call as an exception. The data of an entry has to be read before the next call of Next, and the
// one TTarEntry is reused, so its name is copied into a TRead first.
std::vector<TRead> ReadAll(const std::string& bytes) {
  std::istringstream in(bytes);
  TTarReader tar(in);
  std::vector<TRead> entries;
  TTarEntry entry;
  while (tar.Next(entry)) {
    TRead read{entry.Name, entry.Folder, {}};
    tar.ReadData([&](const char* data, size_t size) { read.Bytes.append(data, size); });
    entries.push_back(read);
  }
  return entries;
}

// 4 + 120 + 1 + 150 + 4 = 279 bytes. The last part alone has 154, more than the 100 bytes of a
// ustar name field, so splitting the path at a slash cannot make it fit and an extended header is
// needed.
const std::string kLongName = "Web/" + std::string(120, 'a') + "/" + std::string(150, 'b') + ".jpg";
const std::string kChineseName = "Web/Template/默认/首页.htm";

TEST(TarTest, WhatIsWrittenIsReadBackByUsAndByGnuTar) {
  test::TTempDir dir;
  // 70000 = 136 * 512 + 368, so the last block needs 144 bytes of padding, and an error there
  // would shift the entries that follow.
  const std::string big(70000, 'x');  // more than one piece and not a whole block
  test::WriteFile(dir.Path() / "big.bin", big);
  std::string sha;
  const std::string bytes = Archive([&](TTarWriter& tar) {
    tar.AddFolder("Web");
    // AddFile returns the SHA-256 of the contents in hexadecimal, compared below with a digest
    // computed separately.
    sha = tar.AddFile(kLongName, dir.Path() / "big.bin", 0600);
    tar.AddText(kChineseName, "<html>首页</html>");
    tar.AddText("empty", "");
  });
  TSha256 expected;
  expected.Update(big);
  EXPECT_EQ(sha, expected.HexDigest());

  const auto entries = ReadAll(bytes);
  // ASSERT, because the indexes below would run past the end of a shorter list.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Name, "Web");
  EXPECT_TRUE(entries[0].Folder);
  EXPECT_EQ(entries[1].Name, kLongName);
  EXPECT_EQ(entries[1].Bytes, big);
  EXPECT_EQ(entries[2].Name, kChineseName);
  EXPECT_EQ(entries[2].Bytes, "<html>首页</html>");
  EXPECT_EQ(entries[3].Bytes, "");

  test::WriteFile(dir.Path() / "a.tar", bytes);
  fs::create_directory(dir.Path() / "out");
  const std::string command = "tar -xf '" + (dir.Path() / "a.tar").string() + "' -C '" +
                              (dir.Path() / "out").string() + "'";
  // Needs a tar program on the path of the shell. A failure ends the test here, as there would be
  // nothing extracted to compare.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test::ReadFile(dir.Path() / "out" / kLongName), big);
  EXPECT_EQ(test::ReadFile(dir.Path() / "out" / kChineseName), "<html>首页</html>");
  // The mask leaves out bits such as "unknown". A usual umask clears group and other bits, so the
  // 0600 given to AddFile survives extraction.
  EXPECT_EQ(fs::status(dir.Path() / "out" / kLongName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TarTest, ArchivesOfGnuTarAreRead) {
  test::TTempDir dir;
  // This makes in/Web as well, which the write of a.txt needs.
  fs::create_directories((dir.Path() / "in" / kLongName).parent_path());
  test::WriteFile(dir.Path() / "in" / "Web" / "a.txt", "A");
  test::WriteFile(dir.Path() / "in" / kLongName, "long");
  // Running inside "in" makes the stored names begin with Web/. The pax format puts the long name
  // in an extended header, the form that the reader has to understand from another program too.
  const std::string command =
      "cd '" + (dir.Path() / "in").string() + "' && tar --format=pax -cf ../g.tar Web";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::map<std::string, std::string> files;
  // GNU tar stores the folders as entries of their own, and the order of files follows the
  // directory; skipping folders and using a map makes the comparison independent of both.
  for (const TRead& r : ReadAll(test::ReadFile(dir.Path() / "g.tar")))
    if (!r.Folder) files[r.Name] = r.Bytes;
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"Web/a.txt", "A"}, {kLongName, "long"}}));
}

// A header block of the writer, changed by `edit` and its checksum made
// right again (unless the edit is to the checksum).
std::string EditedHeader(const std::function<void(std::string&)>& edit, bool fixSum = true) {
  // The archive is a 512-byte header, one block with the five bytes of data and its padding, then
  // the end blocks. Just the header is changed; the rest is put back as it was.
  std::string bytes = Archive([](TTarWriter& tar) { tar.AddText("Web/a.txt", "hello"); });
  std::string header = bytes.substr(0, 512);
  edit(header);
  if (fixSum) {
    // A tar checksum is the sum of the header's bytes with the checksum field itself counted as
    // eight spaces, so the field is blanked before adding.
    std::fill(header.begin() + 148, header.begin() + 156, ' ');
    unsigned sum = 0;
    // Unsigned, or bytes from 0x80 up would be subtracted where char is signed.
    for (unsigned char c : header) sum += c;
    char field[8];
    // The sum is at most 512 * 255 = 130560, octal 377000, so six digits are enough. They and the
    // closing zero byte are copied, and the eighth byte keeps its space.
    std::snprintf(field, sizeof field, "%06o", sum);
    std::copy(field, field + 7, header.begin() + 148);
  }
  return header + bytes.substr(512);
}

// Clears all 100 bytes of the name field first, so that no tail of "Web/a.txt" is left behind a
// shorter name. The copy has no bound of its own: a name over 100 bytes would overwrite the fields
// after it.
void SetName(std::string& header, const std::string& name) {
  std::fill(header.begin(), header.begin() + 100, '\0');
  std::copy(name.begin(), name.end(), header.begin());
}

TEST(TarTest, DamagedAndHostileArchivesAreRefused) {
  const std::string good = Archive([](TTarWriter& tar) { tar.AddText("Web/a.txt", "hello"); });
  // The edits use ustar's offsets: name at 0, size at 124, checksum at 148, type at 156, magic at
  // 257. The cuts fall inside the header (300), after three of the five data bytes (515), and
  // right after the padded data (1024). Apart from the checksum case, the edited headers have a
  // valid sum, so that the check named by the case has to refuse them.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut in the header", good.substr(0, 300)},
      {"cut in the data", good.substr(0, 512 + 3)},
      {"no end blocks", good.substr(0, 1024)},
      {"checksum wrong", EditedHeader([](std::string& h) { h[0] = 'X'; }, false)},
      {"not ustar", EditedHeader([](std::string& h) { h[257] = 'X'; })},
      {"a symbolic link", EditedHeader([](std::string& h) { h[156] = '2'; })},
      {"a hard link", EditedHeader([](std::string& h) { h[156] = '1'; })},
      {"a device", EditedHeader([](std::string& h) { h[156] = '3'; })},
      {"absolute name", EditedHeader([](std::string& h) { SetName(h, "/etc/passwd"); })},
      {"climbing name", EditedHeader([](std::string& h) { SetName(h, "Web/../../evil"); })},
      {"dot part", EditedHeader([](std::string& h) { SetName(h, "Web/./a"); })},
      {"empty name", EditedHeader([](std::string& h) { SetName(h, ""); })},
      {"backslash", EditedHeader([](std::string& h) { SetName(h, "Web\\..\\a"); })},
      {"size not octal", EditedHeader([](std::string& h) { h[124] = '9'; })},
      {"size beyond the file", EditedHeader([](std::string& h) { h[124 + 5] = '7'; })},
      {"climbing pax path", Archive([](TTarWriter& tar) {
         // Too long for the header's own name field, so the climbing parts travel in the pax
         // record; a check of the header's name alone would miss them. The writer accepts such a
         // name, and refusing it is left to the reader.
         tar.AddText("Web/" + std::string(200, 'a') + "/../../../x", "x");
       })},
  };
  for (const auto& c : cases) {
    // Another type of exception fails the test as well as none at all.
    EXPECT_THROW(ReadAll(c.bytes), ETarError) << c.what;
  }
}

TEST(TarTest, PlainRelativeNames) {
  // Dots matter when they are a whole part, so "a..b" passes and "a/.." does not. A doubled or
  // trailing slash makes an empty part, which is refused.
  for (const char* good : {"a", "Web/a.jpg", "Web/图片/a b.png", "a..b"})
    EXPECT_TRUE(IsPlainRelativeName(good)) << good;
  for (const char* bad : {"", "/a", "a//b", "a/", "./a", "a/..", "..", "a\\b"})
    EXPECT_FALSE(IsPlainRelativeName(bad)) << bad;
}

}  // namespace
}  // namespace quorin
