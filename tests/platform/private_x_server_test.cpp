// Tests that take a display away from a running program start an X server of their own; several
// start at once under ctest -j, so each must end up with a server that is really its own.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/private_x_server.hpp"

namespace talv::test {
namespace {

TEST(PrivateXServer, ServersStartedTogetherEachGetADisplayOfTheirOwn) {
  // Threads of one process at once: the worst case for two servers on one number.
  std::vector<std::unique_ptr<PrivateXServer>> servers(4);
  std::vector<std::thread> starting;
  for (auto& server : servers) starting.emplace_back([&server] { server = std::make_unique<PrivateXServer>(); });
  for (auto& thread : starting) thread.join();
  std::set<std::string> displays;
  for (const auto& server : servers) {
    ASSERT_FALSE(server->display.empty());
    EXPECT_NE(shell_output("xdpyinfo -display '" + server->display + "' 2>/dev/null | head -1"), "") << server->display;
    displays.insert(server->display);
  }
  EXPECT_EQ(displays.size(), servers.size());
}

}  // namespace
}  // namespace talv::test
