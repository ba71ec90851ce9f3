// Test programs run in parallel and often decode the same stream: the
// output names they take must never meet, within a process or across two.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/test_support.h"

namespace {

TEST(TestSupport, PrivateWorkPathsNeverRepeat) {
  const std::string name = "same_stream.aac.tool.raw";
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) seen.insert(olmk_test::private_work_path(name));
  // A second test program, as ctest -j starts them (a fork starts from the
  // same serial number).
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string p = olmk_test::private_work_path(name);
    const ssize_t n = write(fds[1], p.data(), p.size());
    _exit(n == static_cast<ssize_t>(p.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string from_child;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) from_child.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  seen.insert(from_child);
  seen.insert(olmk_test::private_work_path(name));
  EXPECT_EQ(seen.size(), 5u);
  const std::string dir = olmk_test::work_dir() + "/same_stream.aac.tool.";
  for (const std::string &p : seen) {
    EXPECT_EQ(p.compare(0, dir.size(), dir), 0) << p;
    EXPECT_EQ(p.substr(p.size() - 4), ".raw") << p;  // tools that pick the format by name still can
  }
}

}  // namespace
