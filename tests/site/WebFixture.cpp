#include "WebFixture.h"

namespace quorin::test {

WebFixture::WebFixture() {
  web = dir.Path() / "Web";
  std::filesystem::create_directories(web / "Template" / "Default");
  misc = std::make_unique<TDBMisc>(dir.File("Misc.db"), 1000, "", "k");
  misc->CreateSchema();
  service = std::make_unique<TWebService>(*votes, *misc, web, "Default", TSiteOptions{},
                                          [this] { return JulianToDateTime(siteNow); });
  service->ReloadTemplates();
  // The page tests cast ballots faster than any voter; the work price has
  // tests of its own (WorkGateTest).
  service->Work().Price().SetSetting(0);
}

}  // namespace quorin::test
