// Giving up capabilities: afterwards the process cannot bind a port below
// 1024, even as root.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/Privileges.h"

namespace quorin {
namespace {

int BindLowPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

TEST(PrivilegesTest, AfterDroppingNoLowPortCanBeBound) {
  // In a child, which may lose what the test runner keeps.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(DropCapabilities() && BindLowPort() == EACCES ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorin
