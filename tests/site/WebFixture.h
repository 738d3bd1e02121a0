// A small voting site for the page tests: the vote database of VoteFixture,
// a template store with the seed templates, a web folder and a page engine
// with a clock that stands still (2016-09-09 08:05:03 until a test moves
// `siteNow`, a Julian day number), and no work price on ballots.
#pragma once

#include "VoteFixture.h"
#include "site/WebService.h"

namespace quorin::test {

class WebFixture : public VoteFixture {
 protected:
  WebFixture();

  double siteNow = kSep9;
  std::filesystem::path web;
  std::unique_ptr<TDBMisc> misc;
  std::unique_ptr<TWebService> service;
};

}  // namespace quorin::test
