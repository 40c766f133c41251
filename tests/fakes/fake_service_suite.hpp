#pragma once
// A test suite that shares one fake service. Each test starts with the machine's proxy variables
// cleared, the service's endpoints in force, a time zone and locale outside China and no canned replies.
#include <gtest/gtest.h>

#include "fakes/fake_service.hpp"
#include "fakes/scoped_env.hpp"

namespace talv::fakes {

class FakeServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new FakeService(start_fake_service()); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  void SetUp() override {
    env.clear_proxy_variables();
    env.set("TALV_TEST_ENDPOINTS", service->endpoints_file);
    env.set("TZ", "Europe/Berlin");
    env.set("LANG", "C.UTF-8");
    service->set_overrides(nlohmann::json::object());
  }

  static inline FakeService* service = nullptr;
  ScopedEnv env;
};

}  // namespace talv::fakes
