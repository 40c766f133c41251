#pragma once
// A private squid on 127.0.0.1 asking for Basic proxy credentials (basic_ncsa_auth + htpasswd file); its
// access log is access.log in its folder.
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "support/child_process.hpp"

namespace talv::test {

struct SquidFixture {
  TempFolder folder;
  std::uint16_t port = 0;
  std::string service_name;  // squid's -n: its shared memory segments are named after it
  ChildProcess process;
  ~SquidFixture();
};

Result<std::unique_ptr<SquidFixture>> start_squid(const std::string& username, const std::string& password);

}  // namespace talv::test
