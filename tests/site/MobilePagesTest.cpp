// The site's two versions: phones get the pages of the mobile template set,
// every other browser the desktop pages as they always were.
#include <gtest/gtest.h>

#include <regex>

#include "WebFixture.h"
#include "data/SeedTemplates.h"
#include "http/HttpClient.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

using test::THttpReply;

// Stands for a phone's own browser. The tests expect it and kWeChat, an app's built-in browser on
// Android, to get the same pages.
constexpr const char* kIPhone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.0 Mobile/15E148 Safari/604.1";
constexpr const char* kWeChat =
    "Mozilla/5.0 (Linux; Android 13; V2219A) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Version/4.0 Chrome/111.0 Mobile Safari/537.36 MicroMessenger/8.0.42";
// Unlike the two above it does not contain the word "Mobile".
constexpr const char* kDesktop =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
    "Safari/537.36";

// SetUp fills the database but starts no server, because the mobile template set is chosen per
// test through Start. The port stays the same over restarts, so a TBrowser made once can go on
// with its cookies.
class MobilePagesTest : public test::WebFixture {
 protected:
  void SetUp() override {
    misc->AddTemplateSet(MobileTemplateName, MobileTemplates());
    // The quote and the ampersand in the title, the markup in the text and the picture are there
    // for the link preview test, which expects them escaped or stripped.
    AddPoll({.id = 7,
             .title = "七\" & 八",
             .allowVotes = 2,
             .content = "<p>说明 &amp; 介绍</p>",
             .introImage = "Attachment/Poll/7.png"});
    AddPoll({.id = 8, .title = "单选"});
    // A name with markup: shown as it is on the card, but needed as plain text in the picture's
    // description. Target 6 has no picture, and the picture of target 9 has a blank and Chinese
    // characters in its name.
    AddTarget(5, "<b>张三</b>", "Attachment/Poll/7/5.png");
    AddTarget(6, "李四");
    AddTarget(9, "王五", "Attachment/Poll/7/王 五.png");
    for (int t : {5, 6, 9}) Link(7, t);
    Link(8, 5);
    // One vote exists before any test begins; the statistics expected below count it.
    Vote(7, 5);
    port = test::FreePort();
  }
  void TearDown() override { server.reset(); }

  // (Re)starts the site with that mobile template set ("" for none).
  void Start(const std::string& mobile) {
    // The old server must be gone first: the new one takes the same port, and the service both are
    // built on is changed on the next line.
    server.reset();
    service->SetMobileTemplateName(mobile);
    server = std::make_unique<THttpServerVote>(*service, *votes, true);
    server->SetBinding("", port, 60 * 60000);
    ASSERT_TRUE(server->StartServer());
  }
  test::TBrowser Browser(const std::string& userAgent) {
    test::TBrowser b;
    b.Port = port;
    b.ExtraHeaders = "User-Agent: " + userAgent + "\r\n";
    return b;
  }
  // The site's pages and fragments as one browser gets them.
  std::vector<std::string> Everything(test::TBrowser& b) {
    // The order matters: the first six texts are whole pages, followed by three ballots, the
    // statistics and the poll list, 11 in all. The test below checks the first six by index.
    std::vector<std::string> texts;
    for (const char* page : {"/", "/Poll.htm?PollID=7", "/PollStats.htm?PollID=7", "/Login.htm",
                             "/Register.htm", "/About.htm"})
      texts.push_back(b.Get(page).Text());
    for (const char* sort : {"0", "1", "2"})
      texts.push_back(
          b.Post("/LoadPoll", std::string("PollID=7&TargetListType=0&TargetSortType=") + sort));
    texts.push_back(b.Post("/LoadPollStats", "PollID=7"));
    texts.push_back(b.Post("/Get_Polls_PageIndex", "PageIndex=1"));
    return texts;
  }

  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(MobilePagesTest, PhonesGetTheMobilePagesAndEveryoneElseTheDesktopBytes) {
  Start("");
  auto desktop = Browser(kDesktop), iphone = Browser(kIPhone), wechat = Browser(kWeChat);
  // Taken with no mobile set in use. All later desktop replies are compared with this, so adding
  // the mobile version may not change a byte for desktop visitors.
  const std::vector<std::string> before = Everything(desktop);
  EXPECT_EQ(Everything(iphone), before);  // no mobile set: phones get the desktop pages
  // With just one version there is nothing for a cache to tell apart, so no Vary header is sent.
  EXPECT_EQ(desktop.Get("/").Header("Vary"), "");

  Start("Mobile");
  // Twice: built, then from the page cache (on the network thread).
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Everything(desktop), before) << round;
    const std::vector<std::string> phone = Everything(iphone);
    EXPECT_EQ(Everything(wechat), phone);
    ASSERT_EQ(phone.size(), before.size());
    // Compares position by position, so a single page left in its desktop form would be named by
    // its index.
    for (size_t i = 0; i < phone.size(); ++i) EXPECT_NE(phone[i], before[i]) << i;
    // The remaining texts are fragments put into a page, which have no document head of their own.
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_TRUE(phone[i].starts_with("<!DOCTYPE html>\r\n<html lang=\"zh-CN\">")) << i;
      EXPECT_NE(phone[i].find("<meta name=\"viewport\" content=\"width=device-width, "
                              "initial-scale=1\">"),
                std::string::npos)
          << i;
      // Finds 1 to 30 characters between two # signs, without blanks, quotes, angle brackets, & or
      // ;. A colour such as "#FFFFFF" is ended by its quote and so does not match.
      EXPECT_FALSE(std::regex_search(phone[i], std::regex("#[^#\\s\"<>&;]{1,30}#")))
          << i << ": a placeholder is left";
    }
  }
  EXPECT_EQ(desktop.Get("/").Header("Vary"), "User-Agent, Cookie");
  // A file of both sets (the style sheet) differs by version: caches must
  // keep them apart. One only the desktop set has is the same for all.
  std::filesystem::create_directories(web / "Template" / "Mobile");
  test::WriteFile(web / "Template" / "Default" / "style.css", "desktop{}");
  test::WriteFile(web / "Template" / "Mobile" / "style.css", "phone{}");
  test::WriteFile(web / "Template" / "Default" / "only.css", "both{}");
  // The header depends on whether the file exists in both sets, not on who asks: both browsers
  // must get the same answer.
  for (auto* browser : {&desktop, &iphone}) {
    EXPECT_EQ(browser->Get("/style.css").Header("Vary"), "User-Agent, Cookie");
    EXPECT_EQ(browser->Get("/only.css").Header("Vary"), "");
  }
  EXPECT_EQ(desktop.Get("/style.css").Body, "desktop{}");
  EXPECT_EQ(iphone.Get("/style.css").Body, "phone{}");

  // A mobile set named but missing from the store: everyone gets the
  // desktop pages.
  Start("Phone");
  // The name is set but no such set is stored, so it counts as having no mobile pages, rather than
  // sending phones pages without templates.
  EXPECT_FALSE(service->HasMobilePages());
  EXPECT_EQ(Everything(iphone), before);
}

TEST_F(MobilePagesTest, TheVisitorsChoiceOfVersionIsKeptInACookie) {
  Start("Mobile");
  auto phone = Browser(kIPhone), desktop = Browser(kDesktop);
  const std::string desktopPage = desktop.Get("/Poll.htm?PollID=7").Text();
  EXPECT_EQ(desktopPage.find("View?To="), std::string::npos);  // desktop browsers: no link

  const std::string mobilePage = phone.Get("/Poll.htm?PollID=7").Text();
  // Back carries the present address, percent-encoded so that its own ? and = do not mix with the
  // link's: Poll.htm%3FPollID%3D7 is Poll.htm?PollID=7.
  EXPECT_NE(
      mobilePage.find("<a href=\"View?To=desktop&amp;Back=Poll.htm%3FPollID%3D7\">电脑版</a>"),
      std::string::npos);
  const THttpReply toDesktop = phone.Get("/View?To=desktop&Back=Poll.htm%3FPollID%3D7");
  EXPECT_EQ(toDesktop.Status, 302);
  EXPECT_EQ(toDesktop.Header("Location"), "/Poll.htm?PollID=7");
  EXPECT_EQ(phone.Cookies["QuorinView"], "desktop");
  ASSERT_EQ(toDesktop.SetCookies.size(), 1u);
  // 365 days of 86,400 seconds are 31,536,000, so the choice lasts a year.
  EXPECT_NE(toDesktop.SetCookies[0].find("Max-Age=31536000"), std::string::npos);

  // The phone now gets the desktop page, with the way back beside the user.
  const std::string chosen = phone.Get("/Poll.htm?PollID=7").Text();
  const std::string back =
      " <a href=\"View?To=mobile&amp;Back=Poll.htm%3FPollID%3D7\"><font "
      "color=\"#FFFFFF\">手机版</font></a>";
  // Must hold before the erase below, which would throw if the link were not found.
  ASSERT_NE(chosen.find(back), std::string::npos);
  std::string without = chosen;
  without.erase(without.find(back), back.size());
  // Once the link back is cut out, the page equals the real desktop page, so the link is the sole
  // difference.
  EXPECT_EQ(without, desktopPage);
  EXPECT_EQ(phone.Post("/LoadPoll", "PollID=7&TargetListType=0&TargetSortType=0"),
            desktop.Post("/LoadPoll", "PollID=7&TargetListType=0&TargetSortType=0"));

  EXPECT_EQ(phone.Get("/View?To=mobile&Back=Default.htm").Header("Location"), "/Default.htm");
  // Going back gives the same bytes as before the detour, and a desktop browser that chooses
  // mobile gets them too.
  EXPECT_EQ(phone.Get("/Poll.htm?PollID=7").Text(), mobilePage);
  // A desktop browser may choose the mobile pages too.
  desktop.Get("/View?To=mobile");
  EXPECT_EQ(desktop.Get("/Poll.htm?PollID=7").Text(), mobilePage);

  // The switch returns to pages of this site only.
  const struct {
    // A known page with a plain query is kept. In the second row the query decodes to one holding
    // a script tag, so the query is dropped and the page kept. Addresses of other hosts, a script
    // address and a line break that would begin a new header all end at "/".
    const char* back;
    const char* location;
  } returns[] = {
      {"PollStats.htm%3FPollID%3D7", "/PollStats.htm?PollID=7"},
      {"Poll.htm%3FPollID%3D7%26x%3D%3Cscript%3E", "/Poll.htm"},
      {"%2F%2Fevil.example%2F", "/"},
      {"http%3A%2F%2Fevil.example%2F", "/"},
      {"%5C%5Cevil.example", "/"},
      {"javascript%3Aalert(1)", "/"},
      {"a%0D%0ASet-Cookie%3A+x%3D1", "/"},
  };
  for (const auto& r : returns)
    EXPECT_EQ(phone.Get(std::string("/View?To=mobile&Back=") + r.back).Header("Location"),
              r.location)
        << r.back;
}

TEST_F(MobilePagesTest, TheMobileBallotIsCardsWithNamedPicturesAndChoices) {
  Start("Mobile");
  auto phone = Browser(kIPhone);
  const std::string ballot = phone.Post("/LoadPoll", "PollID=7&TargetListType=0&TargetSortType=0");
  // The whole card is the choice's label; the photo is named after the
  // target (its name as text), and comes as the thumbnail.
  EXPECT_NE(ballot.find("<li class=\"card\"><label><img srcset=\"Attachment/Thumb/Poll/7/5.png.jpg "
                        "480w\" sizes=\"(max-width: 640px) 100vw, 640px\" "
                        "src=\"Attachment/Thumb/Poll/7/5.png.jpg\" alt=\"张三\" "
                        "decoding=\"async\"><span class=\"pick\"><input type=\"checkbox\" "
                        "name=\"PollID-7\" value=\"5\"><span class=\"name\"><b>张三</b></span>"),
            std::string::npos)
      << ballot;
  EXPECT_NE(ballot.find("<img src=\"IntroImage.jpg\" alt=\"李四\" decoding=\"async\">"),
            std::string::npos);
  // Names with blanks and Chinese are escaped addresses (a blank would end
  // the address in srcset); lazily loaded from the third card on.
  EXPECT_NE(ballot.find("<img srcset=\"Attachment/Thumb/Poll/7/%E7%8E%8B%20%E4%BA%94.png.jpg "
                        "480w\" sizes=\"(max-width: 640px) 100vw, 640px\" "
                        "src=\"Attachment/Thumb/Poll/7/%E7%8E%8B%20%E4%BA%94.png.jpg\" "
                        "alt=\"王五\" loading=\"lazy\" decoding=\"async\">"),
            std::string::npos)
      << ballot;
  // The script is given the poll's id and its number of allowed choices, 2 here, so it can check
  // the ballot before sending.
  EXPECT_NE(ballot.find("onclick=\"return CheckPost(7,2);\">投票</button>"), std::string::npos);
  EXPECT_NE(ballot.find("<label for=\"selTargetSortType\">排序</label>"), std::string::npos);
  // Poll 8 takes a single choice, so its inputs are radio buttons, where poll 7 has check boxes.
  EXPECT_NE(phone.Post("/LoadPoll", "PollID=8&TargetListType=0&TargetSortType=0")
                .find("<input type=\"radio\" name=\"PollID-8\" value=\"5\">"),
            std::string::npos);

  // A ballot from the mobile page counts as any other.
  EXPECT_EQ(phone.Post("/PostPoll", "PollID=7&IP=&PollID-7=6"), "您的投票：李四");
  const std::string stats = phone.Post("/LoadPollStats", "PollID=7");
  // The vote from SetUp went to target 5 and this one to target 6: two votes in total, one of two
  // for each, so 50%.
  EXPECT_NE(stats.find("1/2 票 50%"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("***"), std::string::npos);
  EXPECT_NE(stats.find("<th scope=\"col\">投票人</th>"), std::string::npos);
}

TEST_F(MobilePagesTest, TheOverlaysAndTheVoteHistoryOfALoggedInPhone) {
  Start("Mobile");
  auto phone = Browser(kIPhone);
  // The name is written as the script's escape() does it: %u7C73%u5A05 is 米娅. Unit decodes to Q&A,
  // with an ampersand that has to be escaped when shown. The reply is the page to go to next.
  ASSERT_EQ(phone.Post("/UserRegister",
                       "seed=1&Username=mia&Password=pw-2026&Name=%u7C73%u5A05&Sex=&ID=&Unit=Q%26A"
                       "&Address=&EMail=&Phone=&QQ=&Birthday=&Photo=1&Note=&IP="),
            "Default.htm");
  EXPECT_EQ(phone.Post("/PostPoll", "PollID=7&IP=&PollID-7=5"), "您的投票：<b>张三</b>");
  // The target: its photo (as the thumbnail) named after it, then its note.
  const std::string target = phone.Post("/Get_Target_ID", "PollID=7&TargetID=5");
  // The label is plain text, so the bold tags of the name are taken out of it.
  EXPECT_NE(target.find("role=\"dialog\" aria-label=\"张三\""), std::string::npos) << target;
  EXPECT_NE(target.find("src=\"Attachment/Thumb/Poll/7/5.png.jpg\" alt=\"张三\""),
            std::string::npos);
  // The voter: what the visitor typed, escaped.
  const int64_t user = Count("select UserID from User where UserName='mia'");
  const std::string voter = phone.Post("/Get_User_ID", "UserID=" + std::to_string(user));
  EXPECT_NE(voter.find("<h2>米娅</h2>"), std::string::npos) << voter;
  EXPECT_NE(voter.find("单位：Q&amp;A"), std::string::npos);
  // The picture number from the registration, Photo=1, selects face-1.gif.
  EXPECT_NE(voter.find("src=\"face-1.gif\" alt=\"头像\""), std::string::npos);
  const std::string history = phone.Post("/Get_UserPollInfo_PageIndex", "PageIndex=1");
  EXPECT_NE(
      history.find("<li><a href=\"Poll.htm?PollID=7\">七\" & 八</a><p>您的选择：<b>张三</b></p>"),
      std::string::npos)
      << history;
}

TEST_F(MobilePagesTest, AThumbnailNotMadeYetIsItsPicture) {
  Start("Mobile");
  auto phone = Browser(kIPhone);
  // A thumbnail's address is the picture's with Thumb put after Attachment and .jpg added to the
  // full name, so Poll/7/5.png becomes Thumb/Poll/7/5.png.jpg.
  const char* thumbnail = "/Attachment/Thumb/Poll/7/5.png.jpg";
  // Neither the thumbnail nor its picture exists yet, so there is nothing to fall back on.
  EXPECT_NE(phone.Get(thumbnail).Text().find("HTTP 404"), std::string::npos);
  std::filesystem::create_directories(web / "Attachment/Poll/7");
  std::filesystem::create_directories(web / "Attachment/Thumb/Poll/7");
  test::WriteFile(web / "Attachment/Poll/7/5.png", "the picture");
  // The picture is sent under the thumbnail's address, so a page may link to thumbnails before
  // they are made. Once the file exists it takes over, without a restart.
  EXPECT_EQ(phone.Get(thumbnail).Body, "the picture");
  test::WriteFile(web / "Attachment/Thumb/Poll/7/5.png.jpg", "the thumbnail");
  EXPECT_EQ(phone.Get(thumbnail).Body, "the thumbnail");
}

TEST_F(MobilePagesTest, APollPageCarriesItsLinkPreview) {
  Start("Mobile");
  // The title's quote and ampersand are escaped so they cannot end the attribute, and the
  // description is the poll's text without its tags. Searching for the block as one string also
  // fixes the order of the lines.
  const std::string tags =
      "<meta property=\"og:type\" content=\"website\">\r\n"
      "<meta property=\"og:title\" content=\"七&quot; &amp; 八\">\r\n"
      "<meta property=\"og:description\" content=\"说明 &amp; 介绍\">\r\n"
      "<meta property=\"og:url\" content=\"http://vote.example.org/Poll.htm?PollID=7\">\r\n"
      "<meta property=\"og:image\" "
      "content=\"http://vote.example.org/Attachment/Thumb/Poll/7.png.jpg\">\r\n";
  for (const char* agent : {kIPhone, kDesktop}) {
    // Sent raw to set the Host header, from which the absolute addresses in the tags are built.
    const THttpReply r = test::SendRaw(
        port, std::string("GET /Poll.htm?PollID=7 HTTP/1.1\r\nHost: vote.example.org\r\n") +
                  "User-Agent: " + agent + "\r\n\r\n");
    EXPECT_NE(r.Text().find(tags), std::string::npos) << agent << "\n" << r.Text();
  }
  // A Host header that is no plain host name gives no addresses.
  const THttpReply odd =
      test::SendRaw(port, "GET /Poll.htm?PollID=7 HTTP/1.1\r\nHost: a\"><script>\r\n\r\n");
  // This Host value would close the attribute and open a script tag if it were copied into the
  // page, so the address tag is left out altogether.
  EXPECT_EQ(odd.Text().find("og:url"), std::string::npos);
  EXPECT_EQ(odd.Text().find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace quorin
