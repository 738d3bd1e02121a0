/*
 * Examines a program folder and gathers the findings as lines of text, with a count of those that
 * are real problems. CheckProgramFolder sets the order: the configuration comes first because the
 * later checks read the TConfig it fills, then the pass phrase the database files are opened with,
 * then the databases, the folder lock, the administration, the backups and the ports. The checks
 * report through one TFindings, and a problem in one does not stop the next, except for a pass
 * phrase that cannot be loaded. Whether the folder is in use decides if ports are tried at all.
 */
#include "FolderCheck.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "core/Config.h"
#include "core/InstanceLock.h"
#include "core/Passphrase.h"
#include "data/AdminAccounts.h"
#include "data/DataBase.h"
#include "http/ListenAddress.h"
#include "http/TlsContext.h"
#include "program/HostSettings.h"
#include "program/Program.h"
#include "program/backup/BackupSchedule.h"

namespace fs = std::filesystem;

namespace quorin {

namespace {

// Keeps a reference, so the TFolderCheck must outlive it. Problem alone raises the count; a
// Warning adds a line and leaves the outcome as it is.
class TFindings {
 public:
  explicit TFindings(TFolderCheck& check) : check_(check) {}
  void Ok(const std::string& line) { check_.Lines.push_back(line); }
  void Problem(const std::string& line) {
    check_.Lines.push_back("错误：" + line);
    ++check_.Problems;
  }
  // Not wrong yet, but soon to be.
  void Warning(const std::string& line) { check_.Lines.push_back("警告：" + line); }

 private:
  TFolderCheck& check_;
};

// gmtime_r writes to the local `tm`, so no static buffer is shared between threads. Time 0 gives
// "1970-01-01 00:00 UTC".
std::string FormatUtcDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

// How long the certificate ReadHostSettings loaded is still valid.
void CheckTls(const TTlsContext& tls, const fs::path& certificate, std::time_t now,
              TFindings& found) {
  // Seconds left. Exactly 0 already counts as expired, while exactly TlsExpiryWarningDays full
  // days still count as fine.
  const std::time_t left = tls.NotAfter() - now;
  const std::string until = FormatUtcDate(tls.NotAfter());
  if (left <= 0)
    found.Problem("HTTPS 证书已于 " + until + " 过期：" + certificate.string());
  else if (left < TlsExpiryWarningDays * 86400)
    found.Warning("HTTPS 证书将于 " + until + " 过期（不足 " +
                  std::to_string(TlsExpiryWarningDays) + " 天），请及时更新：" +
                  certificate.string());
  else
    found.Ok("HTTPS 证书可用，有效期至 " + until + "：" + certificate.string());
}

// When the file is missing or unreadable, this returns before Read; `config` then keeps its
// defaults and the later checks work with those.
void CheckConfig(const fs::path& file, TConfig& config, TFindings& found) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    found.Ok("配置文件不存在，启动时以默认值创建：" + file.string());
    return;
  }
  // Opens the file just to learn whether that is possible; errno then holds the reason for the
  // message.
  if (!std::ifstream(file, std::ios::binary)) {
    found.Problem("配置文件无法读取：" + file.string() + "（" + std::strerror(errno) + "）");
    return;
  }
  config.Read(file);
  found.Ok("配置文件可读：" + file.string());
  THostSettings host;
  if (std::string error; !ReadHostSettings(config, file.parent_path(), host, error))
    found.Problem(error);
  else if (host.Options.Tls)
    CheckTls(*host.Options.Tls, ConfiguredFile(file.parent_path(), config.TlsCertificate()),
             std::time(nullptr), found);
}

// expectedName: the kind the file must be (DatabaseKindProblem).
void CheckDatabase(const char* what, const fs::path& file, const std::string& passphrase,
                   std::string_view expectedName, TFindings& found) {
  std::string detail;
  const std::string name = std::string(what) + "：" + file.string();
  const auto integrity = CheckFileIntegrity(file.string(), passphrase, detail);
  // The kind is asked only of a file that opened and is intact. A sound Misc.db lying under the
  // name Quorin.db is caught here; for other states the switch below gives the more basic finding.
  if (integrity == TFileIntegrity::Sound || integrity == TFileIntegrity::Plain)
    if (const std::string problem = DatabaseKindProblem(file.string(), passphrase, expectedName);
        !problem.empty())
      return found.Problem(name + " " + problem);
  // There is no default, so a compiler can warn when TFileIntegrity gains a value. Plain and
  // Missing are not problems, since the next start deals with both.
  switch (integrity) {
    case TFileIntegrity::Sound:
      return found.Ok(name + " 完好");
    case TFileIntegrity::Plain:
      return found.Ok(name + " 完好，尚未加密（下次启动时用口令加密）");
    case TFileIntegrity::Missing:
      return found.Ok(name + " 不存在，启动时创建");
    case TFileIntegrity::Unreadable:
      return found.Problem(name + " 无法打开（口令不对，或不是数据库文件）：" + detail);
    case TFileIntegrity::Damaged:
      return found.Problem(name + " 完整性检查未通过：" + detail);
  }
}

// 0 when the port can be bound on every listen address, else the errno of
// the first that cannot.
int TryBindAll(const std::vector<boost::asio::ip::address>& given, int port) {
  for (const auto& a : ListenPlaces(given))
    if (const int error = TryBind(a, port)) return error;
  return 0;
}

void CheckPort(const TConfig& config, int port, bool folderInUse, TFindings& found) {
  std::vector<boost::asio::ip::address> given;
  if (std::string bad; !ParseListenAddresses(config.ListenAddress(), given, bad))
    return;  // said with the configuration
  const std::string where =
      "端口 " + std::to_string(port) + "（" +
      (config.ListenAddress().empty() ? std::string("所有地址") : config.ListenAddress()) + "）";
  // A port held by the program that uses this folder would look taken, so it is not tried in that
  // case.
  if (folderInUse)
    return found.Ok("本文件夹正由运行中的服务器或控制台使用；" + where + " 由它占用");
  // TryBindAll gives 0 or an errno. EACCES is what Linux answers for ports below 1024 without the
  // privilege; EINVAL is reported like EADDRNOTAVAIL, as an address this machine does not have.
  switch (const int error = TryBindAll(given, port)) {
    case 0:
      return found.Ok(where + " 可用");
    case EADDRINUSE:
      return found.Problem(where + " 已被其他程序占用");
    case EACCES:
      return found.Problem(where + " 需要绑定低端口的权限（CAP_NET_BIND_SERVICE）");
    case EINVAL:
    case EADDRNOTAVAIL:
      return found.Problem(where + " 的地址不属于本机");
    default:
      return found.Problem(where + " 无法绑定：" + std::strerror(error));
  }
}

// The administration: where it listens, and whether anybody can log in.
// It never keeps the site from starting, so nothing here is a problem.
// The vote database on a PostgreSQL server: whether it can be reached.
void CheckVoteServer(const std::string& url, TFindings& found) {
  const std::string name = "投票数据库：" + ShownLocation(url);
  if (const std::string problem = DatabaseUrlProblem(url); !problem.empty())
    return found.Problem(problem);
  try {
    // A failed connection arrives as an exception and becomes a problem. A server that answers but
    // has no tables yet is fine.
    TDBQuorin db(url, 1000, "", "");
    found.Ok(name + (db.HasSchema() ? " 可以连接" : " 可以连接，尚无数据表，启动时创建"));
  } catch (const std::exception& e) {
    found.Problem(name + " 无法连接：" + e.what());
  }
}

// votes: the vote database's location (its file, or a DatabaseUrl).
void CheckAdmin(const TConfig& config, const std::string& votes, const std::string& passphrase,
                bool folderInUse, TFindings& found) {
  TAdminListen listen;
  if (std::string error; !ParseAdminListen(config.AdminListen(), listen, error))
    return found.Warning(error + "，管理界面不会启动");
  // Port 0 from ParseAdminListen means the administration is switched off, so nothing further is
  // checked.
  if (listen.Port == 0) return found.Ok("管理界面已关闭（AdminListen 为空）");
  // Adds a warning and goes on, so the port and the number of administrators are still reported.
  if (const std::string refusal = AdminExposure(listen, !config.TlsCertificate().empty(), config);
      !refusal.empty())
    found.Warning(refusal);
  const std::string where = std::string(config.TlsCertificate().empty() ? "http://" : "https://") +
                            config.AdminListen() + "/";
  const auto address = boost::asio::ip::make_address(listen.Address);
  if (!folderInUse && TryBind(address, listen.Port) != 0)
    found.Warning("管理界面的端口无法绑定：" + config.AdminListen());
  else
    found.Ok("管理界面：" + where);
  std::string detail;
  // A database file is opened for counting only when it is sound; a missing, plain or damaged one
  // was reported by CheckDatabase. A server location skips this test and relies on the catch
  // below.
  if (!IsDatabaseUrl(votes) &&
      CheckFileIntegrity(votes, passphrase, detail) != TFileIntegrity::Sound)
    return;
  int64_t admins = 0;
  try {
    TDBQuorin db(votes, 1000, "", passphrase);
    admins = CountAdmins(db);
  } catch (const std::exception&) {
    return;  // said with the database
  }
  if (admins == 0) found.Warning("还没有管理员，用 quorind --add-admin 名称 添加");
}

// Scheduled backups: whether they can be written, and how recent the last
// one is. They never keep the site from starting: warnings only.
void CheckBackups(const TConfig& config, const fs::path& folder, TFindings& found) {
  // Even with the schedule off, the folder and the last backup are still looked at.
  if (config.BackupEveryHours() == 0) found.Ok("定时备份已关闭（BackupEveryHours=0）");
  std::error_code ec;
  const bool exists = fs::exists(folder, ec);
  // A folder that does not exist yet would be created in its parent, so the parent's permissions
  // are tested instead. Creating a file in a directory needs both write and search permission,
  // hence W_OK and X_OK.
  const fs::path writable = exists ? folder : folder.parent_path();
  if ((exists && !fs::is_directory(folder, ec)) ||
      (fs::exists(writable, ec) && ::access(writable.c_str(), W_OK | X_OK) != 0))
    return found.Warning("备份文件夹无法写入，备份会失败：" + folder.string());
  const auto files = BackupFiles(folder);
  if (files.empty()) {
    if (config.BackupEveryHours() > 0)
      found.Ok("尚无备份（服务启动后备份到 " + folder.string() + "）");
    return;
  }
  // Relies on BackupFiles returning the newest file last. The age is cut to whole hours: with
  // BackupEveryHours at 24 the warning starts at 48 hours, and 47 hours 59 minutes still pass.
  const auto age = fs::file_time_type::clock::now() - fs::last_write_time(files.back(), ec);
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(age).count();
  const std::string line = "最近一次备份：" + files.back().filename().string() + "（共 " +
                           std::to_string(files.size()) + " 份）";
  if (config.BackupEveryHours() > 0 && hours >= 2 * config.BackupEveryHours())
    found.Warning(line + "，已是 " + std::to_string(hours) + " 小时前");
  else
    found.Ok(line);
}

}  // namespace

TFolderCheck CheckProgramFolder(const fs::path& home, const std::optional<fs::path>& passphraseFile,
                                std::optional<int> port) {
  TFolderCheck check;
  TFindings found(check);
  std::error_code ec;
  // Not a problem, and the checks go on: the files inside are then reported as missing, to be
  // created at the start.
  if (!fs::is_directory(home, ec)) found.Ok("程序文件夹不存在，启动时创建：" + home.string());
  TConfig config;
  CheckConfig(home / "Config.ini", config, found);
  std::string passphrase;
  try {
    passphrase = LoadPassphrase(passphraseFile);
    found.Ok(passphrase.empty() ? "没有口令：数据库文件不加密" : "口令已读取");
  } catch (const std::exception& e) {
    found.Problem(e.what());
    // Without the pass phrase an encrypted file would be reported as unreadable for the wrong
    // reason, so the check ends here, before databases and ports.
    return check;
  }
  const std::string& url = config.DatabaseUrl();
  if (url.empty())
    CheckDatabase("投票数据库", home / "Database" / "Quorin.db", passphrase, "Quorin", found);
  else
    CheckVoteServer(url, found);
  // Misc.db is a file in the folder even when the votes are on a server, so it is checked in both
  // cases.
  CheckDatabase("模板数据库", home / "Database" / "Misc.db", passphrase, "Misc", found);
  std::string lockError;
  const auto lock = TInstanceLock::Probe(home, lockError);
  if (lock == TInstanceLock::TState::Unknown)
    found.Problem("无法检查程序文件夹的锁文件（是否有程序正在使用本文件夹）：" + lockError);
  // An unknown lock state was counted as a problem above and is treated as not in use here, so the
  // ports are still tried.
  const bool inUse = lock == TInstanceLock::TState::Held;
  // A DatabaseUrl that names no server was reported above; nothing is
  // opened from it.
  if (url.empty() || IsDatabaseUrl(url))
    CheckAdmin(config, url.empty() ? (home / "Database" / "Quorin.db").string() : url, passphrase,
               inUse, found);
  if (url.empty())
    CheckBackups(config, home / "Database" / "Backup", found);
  else
    found.Ok("投票数据库在 PostgreSQL 上：用 pg_dump 或备用服务器备份，定时备份不适用");
  // The port checks below do not need the pass phrase, so it is wiped before them.
  WipeSecret(passphrase);
  // A port passed by the caller replaces the configured one here only; the HTTPS port below comes
  // from the configuration and is checked when a certificate is set.
  CheckPort(config, port.value_or(config.Port()), inUse, found);
  if (!config.TlsCertificate().empty()) CheckPort(config, config.TlsPort(), inUse, found);
  return check;
}

}  // namespace quorin
