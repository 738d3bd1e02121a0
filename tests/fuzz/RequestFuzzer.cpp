// libFuzzer target: decoding of a request's target and form body, and the
// router, on a small voting site in a temporary folder.
// Input: the request target ("/path?query") up to the first newline, then
// the form body.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "data/DemoPoll.h"
#include "web/HttpServerVote.h"
#include "web/UrlCodec.h"

namespace {

using namespace quorin;

struct TSite {
  TSite() {
    folder = std::filesystem::temp_directory_path() / ("quorin-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "Web" / "Template" / "Default");
    votes =
        std::make_unique<TDBQuorin>((folder / "Quorin.db").string(), 1000, TDBQuorin::LockName, "");
    votes->CreateSchema();
    CreateDemoPoll(*votes);
    misc = std::make_unique<TDBMisc>((folder / "Misc.db").string(), 1000, "", "");
    misc->CreateSchema();
    service = std::make_unique<TWebService>(*votes, *misc, folder / "Web", "Default");
    service->ReloadTemplates();
    server = std::make_unique<THttpServerVote>(*service, *votes, false);
  }
  std::filesystem::path folder;
  std::unique_ptr<TDBQuorin> votes;
  std::unique_ptr<TDBMisc> misc;
  std::unique_ptr<TWebService> service;
  std::unique_ptr<THttpServerVote> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSite* site = new TSite;  // one site for the whole run
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  TRequest request;
  request.Method = "POST";
  request.ClientAddress = "127.0.0.1";
  ParseRequestTarget(
      input.substr(0, newline),
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1), request);
  TReply reply;
  site->server->CommandGet(request, reply);
  return 0;
}
