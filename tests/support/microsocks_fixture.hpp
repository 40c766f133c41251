#pragma once
// A private microsocks on 127.0.0.1 requiring user name and password (-u/-P), or none for an empty name.
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "support/child_process.hpp"

namespace talv::test {

struct MicrosocksFixture {
  TempFolder folder;
  std::uint16_t port = 0;
  ChildProcess process;
};

Result<std::unique_ptr<MicrosocksFixture>> start_microsocks(const std::string& username, const std::string& password);

}  // namespace talv::test
