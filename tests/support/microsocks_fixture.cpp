/*
 * Starts microsocks on a free loopback port, logging to the fixture's folder, and returns once it
 * accepts connections.
 */
#include "support/microsocks_fixture.hpp"

#include "support/loopback_ports.hpp"

namespace talv::test {

Result<std::unique_ptr<MicrosocksFixture>> start_microsocks(const std::string& username, const std::string& password) {
  auto proxy = std::make_unique<MicrosocksFixture>();
  proxy->port = free_loopback_port();
  std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxy->port)};
  // An empty user name leaves out -u and -P, so the proxy asks for no credentials.
  if (!username.empty()) argv.insert(argv.end(), {"-u", username, "-P", password});
  proxy->process = spawn_process(argv, proxy->folder.path() / "microsocks.out");
  if (!wait_until_listening(proxy->port, proxy->process))
    return fail("microsocks did not start: " + read_text_file(proxy->folder.path() / "microsocks.out"));
  return proxy;
}

}  // namespace talv::test
