// libFuzzer target: the PROXY protocol header, the host's request reader
// (two requests of one kept connection), request decoding (with the headers
// of trusted proxies) and the router, on a small voting site in a temporary
// folder.
// Input: the bytes a trusted proxy sends; the first byte says where the
// bytes are cut in two, as if they arrived in two reads.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "data/DemoPoll.h"
#include "http/ProxyHeader.h"
#include "http/RequestReader.h"
#include "site/HttpServerVote.h"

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
    // The fuzzer's requests come from a trusted proxy: what proxies say
    // (X-Forwarded-For, Forwarded) is read too.
    TTrustedProxies proxies;
    std::string error;
    proxies.Parse("127.0.0.1, 10.0.0.0/8, fd00::/8", error);
    server->SetTrustedProxies(std::move(proxies));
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
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A PROXY header first, when there is one, names the client.
  std::string client = "127.0.0.1";
  size_t used = 0;
  std::string named;
  if (ReadProxyHeader(input, used, named) == TProxyHeaderState::Done) {
    input.remove_prefix(used);
    if (!named.empty()) client = named;
  }
  const size_t cut = std::min<size_t>(data[0], input.size());
  TRequestReader reader;
  if (reader.Feed(input.substr(0, cut)) == TRequestReader::TState::NeedMore)
    reader.Feed(input.substr(cut));
  // As a kept connection does: each whole request answered, then the next.
  for (int request = 0; request < 2 && reader.State() == TRequestReader::TState::Complete;
       ++request) {
    TRawRequest raw = reader.Take();
    // As the network thread does: at once when the caches can, else a handler.
    THttpServerBase::TOutgoing out;
    if (!site->server->AnswerAtOnce(raw, client, out)) out = site->server->Answer(raw, client);
    reader.Restart();
  }
  return 0;
}
