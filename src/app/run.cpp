#include "app/run.hpp"

#include <cstdio>

namespace talv::app {

int run(int, char**) {
  std::fputs("talvenor: the shell is not built yet\n", stderr);
  return 0;
}

}  // namespace talv::app
