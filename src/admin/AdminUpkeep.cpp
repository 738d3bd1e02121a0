// THttpServerAdmin, continued: the API for the site's upkeep: the options of
// the console's options dialog and registration choice, today's log, the
// audit log and the backups.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "AdminCall.h"
#include "AdminSite.h"
#include "core/DateTime.h"
#include "core/LowPriority.h"
#include "core/Text.h"
#include "data/AdminAccounts.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "ledger/BallotLedger.h"
#include "program/Program.h"
#include "program/backup/BackupSchedule.h"
#include "program/backup/SiteArchive.h"

namespace quorin {

namespace {

// Shared by GET and PUT: a PUT answers with the options read back from the program after its
// saves, not with an echo of what the browser sent.
void WriteOptions(TAdminCall& call) {
  call.Json(TJsonWriter()
                .BeginObject()
                .Field("GuestVoteInterval", int64_t{call.Program.Config().GuestVoteInterval()})
                .Field("GuestVoteByAddress", call.Program.Config().GuestVoteByAddress())
                .Field("AllowRegister", call.Program.AllowRegister())
                .Field("SiteName", call.Program.Config().SiteName())
                .Field("PublicUrl", call.Program.Config().PublicUrl())
                .Field("BallotWork", TConfig::BallotWorkText(call.Program.Config().BallotWork()))
                // The key anyone checks the ballot log's heads with ("" without the log).
                .Field("LogPublicKey",
                       call.Program.Ledger() ? call.Program.Ledger()->PublicKey() : std::string())
                .EndObject());
}

// SiteName and PublicUrl when the request gives either; false (answered)
// when one is not valid or Config.ini could not be written.
bool SaveSiteIdentity(TAdminCall& call, const TJsonObject& body, std::string& changed) {
  bool bad = false;
  const auto name = TextField(body, "SiteName", bad);
  const auto url = TextField(body, "PublicUrl", bad);
  if (bad) {
    call.Error(400, "参数的类型或取值不正确。");
    return false;
  }
  // A request with neither field is a success: nothing is saved and `changed` stays as the caller
  // passed it.
  if (!name && !url) return true;
  // Name and address are saved as a pair, so one left out is filled in from the current
  // configuration. Trimming comes before the length check, which counts bytes: at three UTF-8
  // bytes per Chinese character, 33 characters (99 bytes) fit and 34 do not.
  const std::string newName = Trim(name.value_or(call.Program.Config().SiteName()));
  // The cast matters where char is signed: the bytes of a UTF-8 Chinese character would be
  // negative there, compare below 0x20 and get the name refused as holding control characters.
  const bool control = std::any_of(newName.begin(), newName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (newName.size() > 100 || control) {
    call.Error(400, "网站名称不能超过 100 字节，也不能含有换行。");
    return false;
  }
  const auto newUrl = TConfig::NormalPublicUrl(url.value_or(call.Program.Config().PublicUrl()));
  if (!newUrl) {
    call.Error(400, "公开网址须以 http:// 或 https:// 开头，如 https://vote.example.cn");
    return false;
  }
  if (!call.Program.SaveSiteIdentity(newName, *newUrl)) {
    call.Error(500, "参数保存失败：无法写入 Config.ini。");
    return false;
  }
  // Appends to what PutOptions has gathered, with a space only when something precedes it. Both
  // values are recorded, even when the request gave just one.
  changed +=
      std::string(changed.empty() ? "" : " ") + "SiteName=" + newName + " PublicUrl=" + *newUrl;
  return true;
}

void GetOptions(TAdminCall& call) {
  WriteOptions(call);
}

// A partial update: a field missing from the body leaves its option as it is. The pieces saved are
// collected in `changed`, which becomes a single audit entry at the end.
void PutOptions(TAdminCall& call) {
  const auto body = call.JsonBody();
  if (!body) return;
  // One flag collects the type and range errors of the four reads below, so a single test after
  // them covers all four before the first save.
  bool bad = false;
  const TConfig& config = call.Program.Config();
  const auto interval =
      IntegerField(*body, "GuestVoteInterval", 0, TConfig::MaxGuestVoteInterval, bad);
  const auto byAddress = FlagField(*body, "GuestVoteByAddress", bad);
  const auto allowRegister = FlagField(*body, "AllowRegister", bad);
  const auto workText = TextField(*body, "BallotWork", bad);
  // `work` is empty both when the field is absent and when its text does not parse; testing it
  // together with `workText` tells the two apart, and only the second is an error.
  const auto work = workText ? TConfig::ParseBallotWork(*workText) : std::nullopt;
  if (bad) return call.Error(400, "参数的类型或取值不正确。");
  if (workText && !work)
    return call.Error(400, "投票验证须为 off、auto 或 1 至 " +
                               std::to_string(TConfig::MaxBallotWork) + " 的数。");
  std::string changed;
  // The two guest options are stored by one call, so the missing one comes from the configuration.
  // With a stored interval of 30 and a body giving just GuestVoteByAddress true, 30 and true are
  // saved, and the audit text reads "GuestVoteInterval=30 GuestVoteByAddress=1".
  if (interval || byAddress) {
    const int newInterval = static_cast<int>(interval.value_or(config.GuestVoteInterval()));
    const bool newByAddress = byAddress.value_or(config.GuestVoteByAddress());
    if (!call.Program.SaveGuestVoteOptions(newInterval, newByAddress))
      return call.Error(500, "参数保存失败：无法写入 Config.ini。");
    changed += "GuestVoteInterval=" + std::to_string(newInterval) +
               " GuestVoteByAddress=" + (newByAddress ? "1" : "0");
  }
  // Tests whether the field was given, not its value: an explicit false enters here and is saved
  // as "AllowRegister=0".
  if (allowRegister) {
    if (!call.Program.SaveAllowRegister(*allowRegister))
      return call.Error(500, "参数保存失败：无法写入 Config.ini。");
    changed +=
        std::string(changed.empty() ? "" : " ") + "AllowRegister=" + (*allowRegister ? "1" : "0");
  }
  if (work) {
    if (!call.Program.SaveBallotWork(*work))
      return call.Error(500, "参数保存失败：无法写入 Config.ini。");
    changed +=
        std::string(changed.empty() ? "" : " ") + "BallotWork=" + TConfig::BallotWorkText(*work);
  }
  // On false the error reply is already set, so there is nothing left to do but return.
  if (!SaveSiteIdentity(call, *body, changed)) return;
  // Empty when the body named none of the options; the reply is then still the current options,
  // but no audit entry is written.
  if (!changed.empty()) call.Audit("参数设置", changed);
  WriteOptions(call);
}

// Today's log file as text: its last MaxBytes when it is longer.
void TodayLog(TAdminCall& call) {
  constexpr std::streamoff MaxBytes = 512 * 1024;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The reentrant form fills a local struct, whereas localtime's shared buffer could be
  // overwritten by another thread. The file name follows the server's local day.
  localtime_r(&now, &tm);
  char name[16];
  std::strftime(name, sizeof name, "%Y%m%d.txt", &tm);
  std::ifstream in(call.Program.Home() / "Log" / name, std::ios::binary);
  std::string text;
  // A log file that cannot be opened is no error: the reply carries its name with empty text.
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A 600 KiB file (614400 bytes) is read from offset 90112; for a file under the limit the
    // difference is negative, and max turns it into 0.
    in.seekg(std::max<std::streamoff>(0, size - MaxBytes));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    // The cut may fall inside a line or a multi-byte character. Dropping everything through the
    // first newline mends both, and must happen before the conversion to UTF-8. Searching raw
    // bytes works because GB18030 never uses 0x0A inside a longer character. Without a newline the
    // text stays whole.
    if (size > MaxBytes)  // start at a whole entry
      if (const size_t line = text.find('\n'); line != std::string::npos) text.erase(0, line + 1);
  }
  call.Json(TJsonWriter()
                .BeginObject()
                .Field("file", std::string(name))
                .Field("text", Gb18030ToUtf8(text))
                .EndObject());
}

// How backups stand, with the files of the backup folder, newest first.
void ListBackups(TAdminCall& call) {
  TBackupSchedule* backups = call.Program.Backups();
  if (!backups) return call.Error(409, "服务没有运行。");
  const TBackupStatus status = backups->Status();
  TJsonWriter json;
  json.BeginObject()
      .Field("everyHours", int64_t{call.Program.Config().BackupEveryHours()})
      .Field("keep", int64_t{call.Program.Config().BackupKeep()})
      .Field("status", BackupStatusText(status))
      .Field("lastError", status.LastError)
      .Key("site");
  if (const auto site = LatestSiteBackup(backups->Folder()))  // the newest site archive
    json.Value(site->filename().string());
  else
    json.Null();
  json.Key("files").BeginArray();
  // BackupFiles lists the oldest first, hence the reverse walk here and back() in LatestBackup.
  auto files = BackupFiles(backups->Folder());
  // With an error code file_size does not throw when a file vanishes after the listing; it returns
  // the largest unsigned value, which the cast turns into a size of -1.
  std::error_code ec;
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    json.BeginObject()
        .Field("name", it->filename().string())
        .Field("size", static_cast<int64_t>(std::filesystem::file_size(*it, ec)))
        .EndObject();
  call.Json(json.EndArray().EndObject());
}

void BackupNow(TAdminCall& call) {
  TBackupSchedule* backups = call.Program.Backups();
  if (!backups) return call.Error(409, "服务没有运行。");
  bool busy = false;
  const auto file = backups->BackupNow(&busy);
  // Tested before `file`, so that a backup held off by other work is answered as a 409 to retry
  // and not as a failure with LastError's text.
  if (busy) return call.Error(409, "另一项备份或维护正在进行，请稍后再试。");
  if (!file) return call.Error(500, backups->Status().LastError);
  call.Audit("立即备份", file->filename().string());
  call.Json(TJsonWriter().BeginObject().Field("name", file->filename().string()).EndObject(), 201);
}

// The newest backup, streamed from its file as a download.
void LatestBackup(TAdminCall& call) {
  // Without a running schedule the list is empty, so that case gets the same 404 as an empty
  // folder.
  const auto files = call.Program.Backups() ? BackupFiles(call.Program.Backups()->Folder())
                                            : std::vector<std::filesystem::path>();
  if (files.empty()) return call.Error(404, "尚无备份");
  call.Reply.File = files.back();
  call.Reply.ContentDisposition =
      "attachment; filename=\"" + files.back().filename().string() + "\"";
}

// The whole site as one archive in the backup folder (the older one
// removed), then downloaded by LatestSiteBackupFile.
void SiteBackupNow(TAdminCall& call) {
  TBackupSchedule* backups = call.Program.Backups();
  if (!backups) return call.Error(409, "服务没有运行。");
  std::string error;
  // Must be a named local: it then lasts until the handler returns and covers the archive writing,
  // while an unnamed temporary would be gone before WriteSiteBackup starts.
  const TForegroundScope asked;
  const auto file = WriteSiteBackup(*call.Program.Votes(), *call.Program.Templates(),
                                    call.Program.Home(), backups->Folder(), error);
  if (!file) return call.Error(500, error);
  call.Audit("整站备份", file->filename().string());
  call.Json(TJsonWriter().BeginObject().Field("name", file->filename().string()).EndObject(), 201);
}

// The newest site archive, streamed from its file as a download.
void LatestSiteBackupFile(TAdminCall& call) {
  const auto file =
      call.Program.Backups() ? LatestSiteBackup(call.Program.Backups()->Folder()) : std::nullopt;
  if (!file) return call.Error(404, "尚无整站备份");
  call.Reply.File = *file;
  call.Reply.ContentDisposition = "attachment; filename=\"" + file->filename().string() + "\"";
}

void AuditLog(TAdminCall& call) {
  TDBQuorin& db = *call.Program.Votes();
  // Counted first because the last page number, which PageNumber needs, depends on it. Pages count
  // from 1: page 1 reads from offset 0, page 3 skips two full pages. The reply names the page
  // actually used.
  const int64_t total = CountAudit(db);
  const int64_t page = PageNumber(call.Param("page"), LastPage(total, AdminPageSize));
  TJsonWriter json;
  json.BeginObject().Field("total", total).Field("page", page).Field("pageSize", AdminPageSize);
  json.Key("entries").BeginArray();
  for (const TAuditRow& r : ReadAudit(db, (page - 1) * AdminPageSize, AdminPageSize))
    json.BeginObject()
        .Field("AuditID", r.AuditID)
        .Field("Time", FormatIsoDateTime(JulianToDateTime(r.CreateDate)))
        .Field("Admin", r.AdminName)
        .Field("IP", r.IP)
        .Field("Action", r.Action)
        .Field("Detail", r.Detail)
        .EndObject();
  call.Json(json.EndArray().EndObject());
}

}  // namespace

const std::vector<THttpServerAdmin::TRoute>& THttpServerAdmin::UpkeepRoutes() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. No entry sets Upload, so none of these routes takes a file as its body.
  static const std::vector<TRoute> routes = {
      {"GET", "/api/options", GetOptions},
      {"PUT", "/api/options", PutOptions},
      {"GET", "/api/log", TodayLog},
      {"GET", "/api/audit", AuditLog},
      {"GET", "/api/backups", ListBackups},
      {"POST", "/api/backups", BackupNow},
      {"GET", "/api/backups/latest", LatestBackup},
      {"POST", "/api/backups/site", SiteBackupNow},
      {"GET", "/api/backups/site/latest", LatestSiteBackupFile},
  };
  return routes;
}

}  // namespace quorin
