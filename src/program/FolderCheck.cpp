/*
 * Examines a program folder and reports, as lines of text and a count of problems, whether a start
 * would succeed there. The configuration is read first because the port check needs its values;
 * the pass phrase follows, then the two databases, the folder's lock and the port. Whatever a
 * start would create by itself counts as fine. A pass phrase that cannot be loaded ends the check
 * early, since the databases cannot be judged without it.
 */
#include "FolderCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Program.h"
#include "core/Config.h"
#include "core/InstanceLock.h"
#include "core/Passphrase.h"
#include "data/SqliteDatabase.h"
#include "web/ClientAddress.h"

namespace fs = std::filesystem;

namespace quorin {

namespace {

// Holds a reference, so the TFolderCheck must outlive it. A problem adds its line and raises the
// count together, which keeps the two in step.
class TFindings {
 public:
  explicit TFindings(TFolderCheck& check) : check_(check) {}
  void Ok(const std::string& line) { check_.Lines.push_back(line); }
  void Problem(const std::string& line) {
    check_.Lines.push_back("错误：" + line);
    ++check_.Problems;
  }

 private:
  TFolderCheck& check_;
};

// When the file is missing or cannot be opened, `config` keeps its defaults and the later checks
// go on with those.
void CheckConfig(const fs::path& file, TConfig& config, TFindings& found) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    found.Ok("配置文件不存在，启动时以默认值创建：" + file.string());
    return;
  }
  if (!std::ifstream(file, std::ios::binary)) {
    found.Problem("配置文件无法读取：" + file.string() + "（" + std::strerror(errno) + "）");
    return;
  }
  config.Read(file);
  found.Ok("配置文件可读：" + file.string());
  // Parsed only for the error; the result is dropped.
  TTrustedProxies proxies;
  std::string bad;
  if (!proxies.Parse(config.TrustedProxies(), bad)) found.Problem(TrustedProxiesError(bad));
}

// A missing file and an unencrypted one are no problems, since the next start creates the one and
// encrypts the other.
void CheckDatabase(const char* what, const fs::path& file, const std::string& passphrase,
                   TFindings& found) {
  std::string detail;
  const std::string name = std::string(what) + "：" + file.string();
  switch (CheckFileIntegrity(file.string(), passphrase, detail)) {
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

// 0 when the port can be bound, else errno.
int TryBind(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // Without SO_REUSEADDR, old connections still in TIME_WAIT would make the port of a server just
  // stopped look taken.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Stands when `address` is empty; otherwise inet_pton overwrites it.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Takes errno before close, which may change it.
  int error = 0;
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
    error = EINVAL;
  else if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    error = errno;
  ::close(fd);
  return error;
}

void CheckPort(const TConfig& config, int port, bool folderInUse, TFindings& found) {
  const std::string where =
      "端口 " + std::to_string(port) + "（" +
      (config.ListenAddress().empty() ? std::string("所有地址") : config.ListenAddress()) + "）";
  // No bind is tried while the folder is in use: it would meet the running program's own port and
  // report it as a problem.
  if (folderInUse)
    return found.Ok("本文件夹正由运行中的服务器或控制台使用；" + where + " 由它占用");
  switch (const int error = TryBind(config.ListenAddress(), port)) {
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

}  // namespace

TFolderCheck CheckProgramFolder(const fs::path& home, const std::optional<fs::path>& passphraseFile,
                                std::optional<int> port) {
  TFolderCheck check;
  TFindings found(check);
  std::error_code ec;
  if (!fs::is_directory(home, ec)) found.Ok("程序文件夹不存在，启动时创建：" + home.string());
  TConfig config;
  CheckConfig(home / "Config.ini", config, found);
  std::string passphrase;
  try {
    passphrase = LoadPassphrase(passphraseFile);
    found.Ok(passphrase.empty() ? "没有口令：数据库文件不加密" : "口令已读取");
  } catch (const std::exception& e) {
    found.Problem(e.what());
    return check;
  }
  CheckDatabase("投票数据库", home / "Database" / "Quorin.db", passphrase, found);
  CheckDatabase("模板数据库", home / "Database" / "Misc.db", passphrase, found);
  // Wiped right after the last check that needs it.
  WipeSecret(passphrase);
  std::string lockError;
  const auto lock = TInstanceLock::Probe(home, lockError);
  // An unknown state is a problem, yet the port is still tried, as if the folder were free.
  if (lock == TInstanceLock::TState::Unknown)
    found.Problem("无法检查程序文件夹的锁文件（是否有程序正在使用本文件夹）：" + lockError);
  // A port given by the caller goes before Config.ini's, as in TProgram::StartUp.
  CheckPort(config, port.value_or(config.Port()), lock == TInstanceLock::TState::Held, found);
  return check;
}

}  // namespace quorin
