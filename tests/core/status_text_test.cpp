#include "core/status_text.hpp"

#include <gtest/gtest.h>

TEST(StatusText, CanonicalReasonOrUnknown) {
  const std::pair<int, const char*> cases[] = {
      {404, "404 Not Found"}, {200, "200 OK"}, {418, "418 I'm a teapot"}, {226, "226 IM Used"},
      {511, "511 Network Authentication Required"}, {599, "599 <unknown status code>"},
      {306, "306 <unknown status code>"}, {509, "509 <unknown status code>"}, {103, "103 Early Hints"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(talv::status_text(code), text);
}
