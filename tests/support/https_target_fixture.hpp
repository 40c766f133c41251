#pragma once
// A local HTTPS server (openssl s_server -www) with a throw-away self-signed certificate.
#include <cstdint>
#include <memory>

#include "core/result.hpp"
#include "support/child_process.hpp"

namespace talv::test {

struct HttpsTargetFixture {
  TempFolder folder;
  std::uint16_t port = 0;
  ChildProcess process;
};

Result<std::unique_ptr<HttpsTargetFixture>> start_https_target();

}  // namespace talv::test
