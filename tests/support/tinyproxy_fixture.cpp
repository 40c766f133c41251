/*
 * Starts a tinyproxy on a free loopback port with a generated config in its own temp folder. It
 * returns a fixture, or an error that includes tinyproxy's output.
 */
#include "support/tinyproxy_fixture.hpp"

#include "support/loopback_ports.hpp"

namespace talv::test {

Result<std::unique_ptr<TinyproxyFixture>> start_tinyproxy(const std::string& username, const std::string& password) {
  auto proxy = std::make_unique<TinyproxyFixture>();
  const auto& dir = proxy->folder.path();
  proxy->port = free_loopback_port();
  proxy->log = dir / "tinyproxy.log";
  // Connect level logs each request line, so a test can see which tunnels went through.
  std::string config = "Port " + std::to_string(proxy->port) + "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 600\n"
                       "MaxClients 4096\n"
                       "LogFile \"" + proxy->log.string() + "\"\n"
                       "LogLevel Connect\n";
  // With an empty user name the proxy asks for no credentials.
  if (!username.empty()) config += "BasicAuth " + username + " " + password + "\n";
  write_text_file(dir / "tinyproxy.conf", config);
  // -d keeps tinyproxy in the foreground, so the child process is the proxy itself.
  proxy->process = spawn_process({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, dir / "tinyproxy.out");
  if (!wait_until_listening(proxy->port, proxy->process))
    return fail("tinyproxy did not start: " + read_text_file(dir / "tinyproxy.out"));
  return proxy;
}

}  // namespace talv::test
