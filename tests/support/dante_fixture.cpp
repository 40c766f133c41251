/*
 * Starts a dante SOCKS server on a free loopback port that asks for a user name and password, for
 * a user that exists only in sockd's own mount namespace. The password is hashed with openssl, and
 * copies of /etc/passwd and /etc/shadow with that user appended are written, with a sockd.conf,
 * into the fixture's folder. danted then runs under unshare, behind a shell that first binds the
 * copies over the real files.
 */
#include "support/dante_fixture.hpp"

#include "support/loopback_ports.hpp"

namespace talv::test {

Result<std::unique_ptr<DanteFixture>> start_dante(const std::string& password) {
  auto dante = std::make_unique<DanteFixture>();
  const auto& dir = dante->folder.path();
  const std::string d = dir.string();
  dante->username = "talvrelay";
  // openssl passwd -6 prints a SHA-512 crypt hash with a trailing newline, which is stripped below
  // before it goes into the shadow line.
  const auto hash = run_process({"openssl", "passwd", "-6", password});
  if (hash.exit_code != 0) return fail("openssl passwd failed");
  std::string shadow_hash = hash.output;
  while (!shadow_hash.empty() && shadow_hash.back() == '\n') shadow_hash.pop_back();
  write_text_file(dir / "passwd", read_text_file("/etc/passwd") + dante->username +
                                      ":x:64999:64999::/nonexistent:/usr/sbin/nologin\n");
  write_text_file(dir / "shadow", read_text_file("/etc/shadow") + dante->username + ":" + shadow_hash +
                                      ":19000:0:99999:7:::\n");
  dante->port = free_loopback_port();
  write_text_file(dir / "sockd.conf", "logoutput: " + d + "/sockd.log\n"
                                      "internal: 127.0.0.1 port = " + std::to_string(dante->port) + "\n"
                                      "external: 127.0.0.1\n"
                                      "socksmethod: username\n"
                                      "clientmethod: none\n"
                                      "user.privileged: root\n"
                                      "user.unprivileged: nobody\n"
                                      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                      "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n");
  const std::string script = "mount --bind " + d + "/passwd /etc/passwd && mount --bind " + d +
                             "/shadow /etc/shadow && exec danted -f " + d + "/sockd.conf -p " + d + "/sockd.pid";
  // Private propagation keeps the bind mounts from reaching the machine's own namespace.
  dante->process = spawn_process({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, dir / "sockd.out");
  // Gives up once the process exits, quoting both its output and sockd.log.
  if (!wait_until_listening(dante->port, dante->process))
    return fail("dante did not start: " + read_text_file(dir / "sockd.out") + read_text_file(dir / "sockd.log"));
  return dante;
}

}  // namespace talv::test
