#pragma once
// Upstream proxies named as users name them. "localhost" is in every hosts file; a LAN name and one
// longer than std::string's inline buffer (15 bytes) are not, and no test may change the machine's
// /etc/hosts or depend on a name server. So a test that wants them runs its body again in a child
// process with a private mount namespace (as root directly; as anyone else inside a user namespace of
// their own, where the kernel allows one) in which a hosts file naming 127.0.0.1 by those names is
// bind-mounted over /etc/hosts, and a name server on loopback where nothing listens over
// /etc/resolv.conf, so that a name the file lacks fails at once and no query leaves the machine.
// Everything the child starts (a proxy, WebKit's network process, curl) reads the same names, and
// nothing outside sees them. A test that looks up a name nobody has runs in the child for that reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talv::test {

inline const std::string lan_name = "proxy.lan";
inline const std::string long_name = "upstream-proxy.office.lan";  // 25 bytes: past the inline buffer

// The ways a test names a loopback upstream: the literal address, then each name.
inline const std::string unknown_name = "no-such-proxy.lan";
inline const std::vector<std::string> loopback_upstream_names = {"127.0.0.1", "localhost", lan_name, long_name};

struct NamedHostsRun {
  bool in_child = false;  // this process is the child: run the body
  bool skipped = false;   // no private mount namespace here (not root, no user namespace); `text` says why
  bool passed = false;
  std::string text;       // the child's output when it failed, or why it was skipped
};

// In the child: {in_child = true}. In the test's own process: runs the current test in the child and
// reports how it ended.
NamedHostsRun run_with_named_hosts();

// In the child: from now on the resolver asks only the name server at `address` (on loopback, port
// 53) and waits up to `timeout_seconds` for each answer. The child's own resolv.conf is rewritten in
// place (the resolver notices the change); false, touching nothing, where it is not in place.
bool point_resolver_at(const std::string& address, int timeout_seconds);

}  // namespace talv::test

// The first statement of a test body that uses the names: in the test's own process the child's
// result becomes the test's and the body ends here.
#define TALV_WITH_NAMED_HOSTS()                                               \
  if (const auto talv_named = ::talv::test::run_with_named_hosts(); !talv_named.in_child) { \
    if (talv_named.skipped) GTEST_SKIP() << talv_named.text;                  \
    EXPECT_TRUE(talv_named.passed) << talv_named.text;                        \
    return;                                                                   \
  }
