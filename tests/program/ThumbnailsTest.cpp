// Thumbnails: a large picture becomes a JPEG 480 px wide beside the
// untouched original, a small one is not enlarged, a damaged one leaves
// nothing; the program makes the missing and stale ones at start and one
// for each picture put in place afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "QuietUi.h"
#include "TestSupport.h"
#include "core/Text.h"
#include "program/Program.h"
#include "program/editing/Attachments.h"
#include "program/editing/PictureSize.h"
#include "program/editing/Thumbnails.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// A picture made by libvips itself: `width` x `height`, its type by extension.
void MakePicture(const fs::path& file, int width, int height) {
  fs::create_directories(file.parent_path());
  const std::string command =
      "vips black '" + file.string() + "' " + std::to_string(width) + " " + std::to_string(height);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The width and the format vipsheader reads in `file`.
std::string Describe(const fs::path& file) {
  const std::string command = "vipsheader -f width '" + file.string() +
                              "' && vipsheader -f vips-loader '" + file.string() + "'";
  std::string text;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    ::pclose(out);
  }
  return text;
}

TEST(ThumbnailsTest, ThumbnailPaths) {
  const struct {
    const char* stored;
    const char* thumbnail;
  } cases[] = {
      {"Attachment/Poll/3.JPG", "Attachment/Thumb/Poll/3.JPG.jpg"},
      {"Attachment/Poll/3/7.png", "Attachment/Thumb/Poll/3/7.png.jpg"},
      {"Attachment/Poll/3/7.bmp", "Attachment/Thumb/Poll/3/7.bmp.jpg"},
      {"Attachment/Poll/3/7.wmv", ""},
      {"Attachment/Poll/3.png/7", ""},
      {"Attachment/Note/Poll/3/Poll_3_1.jpg", ""},
      {"Attachment/Temp/Poll.jpg", ""},
      {"Attachment/Poll/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThumbnailPath(c.stored), c.thumbnail) << c.stored;
    // The picture is found again from its thumbnail, also as a request
    // path (lower case) names it.
    if (*c.thumbnail) {
      EXPECT_EQ(PictureOfThumbnail(c.thumbnail), c.stored);
      EXPECT_EQ(PictureOfThumbnail(AsciiLower(c.thumbnail)), AsciiLower(c.stored));
    }
  }
  for (const char* other : {"attachment/thumb/poll/3.jpg", "attachment/thumb/poll/.jpg",
                            "attachment/poll/3.jpg", "attachment/thumb/poll/3.wmv.jpg", ""})
    EXPECT_EQ(PictureOfThumbnail(other), "") << other;
}

TEST(ThumbnailsTest, PicturesBecomeSmallJpegsBesideTheirOriginals) {
  test::TTempDir web;
  MakePicture(web.Path() / "Attachment/Poll/1/2.png", 2000, 1500);
  MakePicture(web.Path() / "Attachment/Poll/1.jpg", 100, 80);
  const std::string original = test::ReadFile(web.Path() / "Attachment/Poll/1/2.png");
  std::string error;
  ASSERT_TRUE(MakeThumbnail(web.Path(), "Attachment/Poll/1/2.png", error)) << error;
  EXPECT_EQ(Describe(web.Path() / "Attachment/Thumb/Poll/1/2.png.jpg"), "480\njpegload\n");
  EXPECT_EQ(test::ReadFile(web.Path() / "Attachment/Poll/1/2.png"), original);
  ASSERT_TRUE(MakeThumbnail(web.Path(), "Attachment/Poll/1.jpg", error)) << error;
  EXPECT_EQ(Describe(web.Path() / "Attachment/Thumb/Poll/1.jpg.jpg"), "100\njpegload\n");

  test::WriteFile(web.Path() / "Attachment/Poll/1/3.jpg", "not a picture");
  EXPECT_FALSE(MakeThumbnail(web.Path(), "Attachment/Poll/1/3.jpg", error));
  EXPECT_NE(error.find("无法读取图片的尺寸"), std::string::npos) << error;
  EXPECT_FALSE(MakeThumbnail(web.Path(), "Attachment/Poll/1/4.jpg", error));  // missing
  // Nothing but the two thumbnails, no temporary file.
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(web.Path() / "Attachment/Thumb"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 2);
  EXPECT_EQ(PicturesWithoutThumbnail(web.Path()),
            std::vector<std::string>{"Attachment/Poll/1/3.jpg"});
}

TEST(ThumbnailsTest, TheProgramMakesMissingAndStaleOnesAndEachNewOne) {
  ::setenv("QUORIN_DB_PASSPHRASE", "thumbnail key", 1);
  test::TTempDir home;
  const fs::path web = home.Path() / "Web";
  MakePicture(web / "Attachment/Poll/1.jpg", 800, 600);
  MakePicture(web / "Attachment/Poll/1/1.png", 900, 900);
  MakePicture(web / "Attachment/Thumb/Poll/1/1.png.jpg", 10, 10);  // older than its picture
  fs::last_write_time(web / "Attachment/Thumb/Poll/1/1.png.jpg",
                      fs::last_write_time(web / "Attachment/Poll/1/1.png") - std::chrono::hours(1));
  TStartUpOptions options;
  options.Home = home.Path();
  options.MaintenanceOnly = false;
  options.Thumbnails = true;
  test::TQuietUi ui;
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui)) << (ui.errors.empty() ? "" : ui.errors[0]);
  program.Thumbnails()->WaitIdle();
  EXPECT_EQ(Describe(web / "Attachment/Thumb/Poll/1.jpg.jpg"), "480\njpegload\n");
  EXPECT_EQ(Describe(web / "Attachment/Thumb/Poll/1/1.png.jpg"), "480\njpegload\n");

  // A photo put in place as the editors do.
  MakePicture(home.Path() / "chosen.gif", 1200, 300);
  CopyInto(home.Path() / "chosen.gif", web / "Attachment/Poll/1/2.gif", {});
  program.Thumbnails()->WaitIdle();
  EXPECT_EQ(Describe(web / "Attachment/Thumb/Poll/1/2.gif.jpg"), "480\njpegload\n");
  EXPECT_TRUE(PicturesWithoutThumbnail(web).empty());
  program.ShutDown(false);
}

TEST(ThumbnailsTest, ThePictureSizeIsReadFromTheHeader) {
  test::TTempDir dir;
  for (const char* type : {"png", "gif", "jpg", "bmp"}) {
    const fs::path file = dir.Path() / (std::string("p.") + type);
    MakePicture(file, 123, 45);
    const std::string bytes = test::ReadFile(file);
    const auto size = ReadPictureSize(bytes);
    ASSERT_TRUE(size) << type;
    EXPECT_EQ(size->Width, 123U) << type;
    EXPECT_EQ(size->Height, 45U) << type;
    // Cut before the size: nothing, never a guess.
    EXPECT_FALSE(ReadPictureSize(bytes.substr(0, 8))) << type;
  }
  // A JPEG whose frame header follows a large metadata segment.
  std::string jpeg = "\xFF\xD8\xFF\xE1" + std::string("\xFF\xF0", 2) + std::string(0xFFEE, 'x');
  jpeg += std::string("\xFF\xC2\0\x11\x08\x01\x02\x03\x04", 9);
  ASSERT_TRUE(ReadPictureSize(jpeg));
  EXPECT_EQ(ReadPictureSize(jpeg)->Width, 0x0304U);
  EXPECT_EQ(ReadPictureSize(jpeg)->Height, 0x0102U);
  EXPECT_FALSE(ReadPictureSize("not a picture"));
}

// A PNG header naming 100,000 x 100,000 pixels in a few bytes: decoding it
// would take minutes and gigabytes. Refused from the header, no decoder run.
TEST(ThumbnailsTest, APictureNamingTooManyPixelsGetsNone) {
  test::TTempDir web;
  std::string png = "\x89PNG\r\n\x1A\n" + std::string("\0\0\0\x0DIHDR", 8);
  for (int i = 0; i < 2; ++i) png += std::string("\0\x01\x86\xA0", 4);  // 100000
  png += std::string("\x08\x02\0\0\0", 5) + std::string(64, '\0');
  fs::create_directories(web.Path() / "Attachment/Poll/1");
  test::WriteFile(web.Path() / "Attachment/Poll/1/9.png", png);
  std::string error;
  EXPECT_FALSE(MakeThumbnail(web.Path(), "Attachment/Poll/1/9.png", error));
  EXPECT_NE(error.find("图片过大（100000×100000 像素）"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(web.Path() / "Attachment/Thumb"));
}

// A decoder that never ends is killed at the time limit (a stand-in
// vipsthumbnail that sleeps, found first on the PATH).
TEST(ThumbnailsTest, ADecoderThatHangsIsKilled) {
  test::TTempDir web, bin;
  MakePicture(web.Path() / "Attachment/Poll/1/2.png", 20, 20);
  test::WriteFile(bin.Path() / "vipsthumbnail", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(bin.Path() / "vipsthumbnail", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.Path().string() + ":" + path).c_str(), 1);
  std::string error;
  const bool made = MakeThumbnail(web.Path(), "Attachment/Poll/1/2.png", error, 1);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(made);
  // Said so only when the limit killed it (the stand-in would sleep ten minutes).
  EXPECT_NE(error.find("生成缩略图超时（1 秒）"), std::string::npos) << error;
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(web.Path() / "Attachment/Thumb"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 0);
}

}  // namespace
}  // namespace quorin
