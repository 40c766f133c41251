#pragma once
// A private dante server (sockd) on 127.0.0.1 with `socksmethod: username`. Its user exists only
// inside sockd's own mount namespace, where copies of /etc/passwd and /etc/shadow carrying that
// user are bound over the real ones; the machine's user list is never touched. Needs root.
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "support/child_process.hpp"

namespace talv::test {

struct DanteFixture {
  TempFolder folder;
  std::uint16_t port = 0;
  std::string username;
  ChildProcess process;
};

Result<std::unique_ptr<DanteFixture>> start_dante(const std::string& password);

}  // namespace talv::test
