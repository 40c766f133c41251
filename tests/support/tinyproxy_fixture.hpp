#pragma once
// A private tinyproxy on 127.0.0.1, with BasicAuth unless the user name is empty; requests go to `log`.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "support/child_process.hpp"

namespace talv::test {

struct TinyproxyFixture {
  TempFolder folder;
  std::uint16_t port = 0;
  std::filesystem::path log;
  ChildProcess process;
};

Result<std::unique_ptr<TinyproxyFixture>> start_tinyproxy(const std::string& username, const std::string& password);

}  // namespace talv::test
