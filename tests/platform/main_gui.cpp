// The GUI suites run GTK in this process: it must be initialised on the main thread first.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing::GTEST_FLAG(list_tests) && !gtk_init_check(nullptr, nullptr)) {
    std::fputs("GUI tests need a display (scripts/test starts Xvfb)\n", stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
