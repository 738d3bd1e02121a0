// Phones get the mobile version, tablets and desktops the classic one, the
// visitor's own choice wins, and nobody gets a mobile version that is not
// configured.
#include <gtest/gtest.h>

#include "site/PhoneBrowser.h"

namespace quorin {
namespace {

// No single word decides. The iPad row has Mobile like the iPhone rows and is still false; the
// Android tablet differs from the Android phones in lacking Mobile; MicroMessenger stands in a
// phone row and in a desktop row. The OpenHarmony row names neither iPhone nor Android and is a
// phone. A plain desktop agent, a command line client and an empty string all count as no phone.
TEST(PhoneBrowserTest, PhonesAreToldByTheirUserAgent) {
  const struct {
    const char* agent;
    bool phone;
  } cases[] = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
       true},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0.0.0 Mobile Safari/537.36",
       true},
      {"Mozilla/5.0 (Linux; Android 13; V2203A Build/TP1A.220624.014; wv) AppleWebKit/537.36 "
       "(KHTML, like Gecko) Version/4.0 Chrome/107.0.5304.141 Mobile Safari/537.36 XWEB/5127 "
       "MMWEBSDK/20230604 MicroMessenger/8.0.38.2400(0x28002639) WeChat/arm64 Weixin",
       true},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Mobile/15E148 QQ/8.9.80.614 V1_IPH_SQ_8.9.80_1_APP_A Pixel/1170",
       true},
      {"Mozilla/5.0 (Phone; OpenHarmony 4.0) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/99.0.4844.88 Safari/537.36 ArkWeb/4.1.6.1 Mobile HarmonyOS",
       true},
      {"Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0.0.0 Safari/537.36",
       false},  // an Android tablet
      {"Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.5 Mobile/15E148 Safari/604.1",
       false},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0.0.0 Safari/537.36 NetType/WIFI MicroMessenger/7.0.20.1781(0x6700143B) "
       "WindowsWechat(0x63090a13)",
       false},  // WeChat on a desktop
      {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", false},
      {"curl/7.88.1", false},
      {"", false},
  };
  // A failed row is named by its agent, and the rows after it still run.
  for (const auto& c : cases) EXPECT_EQ(IsPhoneBrowser(c.agent), c.phone) << c.agent;
}

// The rows rank the inputs. Without a configured mobile version the answer is Desktop, even
// against the choice mobile; after that a choice of desktop or mobile wins over the agent; with an
// empty choice the agent decides. The unknown choice something leaves a desktop browser on
// Desktop.
TEST(PhoneBrowserTest, TheVisitorsChoiceWinsAndNeedsAMobileTemplate) {
  const char* phone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) Mobile/15E148";
  const char* desktop = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
  const struct {
    const char* agent;
    const char* choice;
    bool configured;
    TSiteVariant variant;
  } cases[] = {
      {phone, "", true, TSiteVariant::Mobile},
      {phone, "desktop", true, TSiteVariant::Desktop},
      {desktop, "", true, TSiteVariant::Desktop},
      {desktop, "mobile", true, TSiteVariant::Mobile},
      {desktop, "something", true, TSiteVariant::Desktop},
      {phone, "", false, TSiteVariant::Desktop},
      {desktop, "mobile", false, TSiteVariant::Desktop},
  };
  // The same agent stands in several rows, so all three inputs are printed to tell them apart.
  for (const auto& c : cases)
    EXPECT_EQ(ChooseVariant(c.agent, c.choice, c.configured), c.variant)
        << c.agent << " / " << c.choice << " / " << c.configured;
}

}  // namespace
}  // namespace quorin
