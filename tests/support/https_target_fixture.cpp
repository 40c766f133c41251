#include "support/https_target_fixture.hpp"

#include "support/loopback_ports.hpp"

namespace talv::test {

Result<std::unique_ptr<HttpsTargetFixture>> start_https_target() {
  auto target = std::make_unique<HttpsTargetFixture>();
  const std::string d = target->folder.path().string();
  // -nodes leaves the key unencrypted, so s_server starts without asking for a passphrase.
  const auto made = run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", d + "/key.pem", "-out", d + "/cert.pem", "-days", "1", "-subj",
                                 "/CN=127.0.0.1"});
  if (made.exit_code != 0) return fail("openssl req failed");
  target->port = free_loopback_port();
  target->process = spawn_process({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(target->port),
                                   "-cert", d + "/cert.pem", "-key", d + "/key.pem"},
                                  target->folder.path() / "s_server.out");
  // Gives up as soon as s_server exits, quoting its log.
  if (!wait_until_listening(target->port, target->process))
    return fail("openssl s_server did not start: " + read_text_file(target->folder.path() / "s_server.out"));
  return target;
}

}  // namespace talv::test
