#include "support/squid_fixture.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "support/loopback_ports.hpp"

namespace talv::test {

namespace {
std::atomic<unsigned> started{0};
}  // namespace

SquidFixture::~SquidFixture() {
  // squid takes close to 2 s over a graceful stop, even told to linger for none; nothing of its state
  // matters here, so it and its helpers are killed.
  if (process.pid() > 0) ::kill(-process.pid(), SIGKILL);
  process.stop();
  // A squid killed or ended abnormally leaves its segments behind.
  std::error_code ignored;
  for (const char* segment : {"cf__metadata", "cf__queues", "cf__readers"})
    std::filesystem::remove("/dev/shm/" + service_name + "-" + segment + ".shm", ignored);
}

Result<std::unique_ptr<SquidFixture>> start_squid(const std::string& username, const std::string& password) {
  auto squid = std::make_unique<SquidFixture>();
  const auto& dir = squid->folder.path();
  // squid drops to its own user; it must reach its logs and the password file.
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  // Through a file, so a password of any characters (a leading '-' included) is never read as an option.
  write_text_file(dir / "password", password + "\n");
  const auto hash = run_process({"openssl", "passwd", "-apr1", "-in", (dir / "password").string()});
  std::filesystem::remove(dir / "password");
  if (hash.exit_code != 0) return fail("openssl passwd failed");
  write_text_file(dir / "htpasswd", username + ":" + hash.output);
  squid->port = free_loopback_port();
  const std::string d = dir.string();
  write_text_file(dir / "squid.conf",
                  "http_port 127.0.0.1:" + std::to_string(squid->port) + "\n"
                  "pid_filename " + d + "/squid.pid\n"
                  "cache_log " + d + "/cache.log\n"
                  "access_log stdio:" + d + "/access.log\n"
                  "cache_store_log none\n"
                  "cache deny all\n"
                  "cache_mem 8 MB\n"
                  "max_filedescriptors 16384\n"
                  "pinger_enable off\n"
                  "shutdown_lifetime 0 seconds\n"
                  "dns_nameservers 127.0.0.1\n"
                  "coredump_dir " + d + "\n"
                  "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/htpasswd\n"
                  "auth_param basic children 4\n"
                  "acl authed proxy_auth REQUIRED\n"
                  "http_access allow authed\n"
                  "http_access deny all\n");
  // squid names its shared memory after the service name, and two squids starting at once under the
  // same name race on those names ("shm_open(/squid-cf__metadata.shm): (17) File exists").
  squid->service_name = "talvsquid" + std::to_string(::getpid()) + "x" + std::to_string(started++);
  squid->process = spawn_process({"squid", "-n", squid->service_name, "-N", "-f", d + "/squid.conf"}, dir / "squid.out");
  if (!wait_until_listening(squid->port, squid->process))
    return fail("squid did not start: " + read_text_file(dir / "squid.out") + read_text_file(dir / "cache.log"));
  return squid;
}

}  // namespace talv::test
