/*
 * Checks the main window's settings as main_window_config builds them from builtin_config, and how
 * platform::classify_page treats pages from the development server. Release and development builds
 * must give the same title, sizes, centring and icon, and differ only in the page URL. Only pages
 * of the development origin shown in the window labelled "main" may count as local.
 */
#include "app/main_window_config.hpp"

#include <gtest/gtest.h>

#include "platform/caller.hpp"

namespace talv::app {
namespace {

TEST(MainWindowConfig, ReleaseAndDevelopmentBuildsDifferOnlyInWhereTheUiComesFrom) {
  // Both build kinds run through the same checks, and SCOPED_TRACE tags any failure with the kind
  // that produced it.
  for (bool dev : {false, true}) {
    SCOPED_TRACE(dev ? "development build" : "release build");
    platform::WindowConfig w = main_window_config(builtin_config, dev);
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "岚屿笺 · 聚合社交与实时翻译");
    EXPECT_EQ(w.width, 960);
    EXPECT_EQ(w.height, 720);
    EXPECT_EQ(w.min_width, 720);
    EXPECT_EQ(w.min_height, 480);
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.icon_pngs.empty()) << "the window icon is not among the built-in images";
    EXPECT_EQ(w.url, dev ? "http://localhost:1420/" : "talv://localhost/index.html");
  }
}

TEST(MainWindowConfig, TheDevelopmentServersPagesAreTheMainWindowsOwnAndNothingElse) {
  const std::string origin = dev_server_origin(builtin_config);
  // The origin has no trailing slash, while the development URL checked above ends in one.
  EXPECT_EQ(origin, "http://localhost:1420");
  using platform::PageKind;
  // The port 14200 and the host "localhost:1420.evil.test" both begin with the origin's text but
  // are expected to be remote, so a plain prefix test would not pass. The same URI under the label
  // "session-a" is remote too, so the label matters as well.
  struct Row {
    const char* uri;
    const char* label;
    PageKind kind;
  } rows[] = {
      {"http://localhost:1420/", "main", PageKind::local},
      {"http://localhost:1420/index.html", "main", PageKind::local},
      {"http://localhost:14200/", "main", PageKind::remote},
      {"http://localhost:1420.evil.test/", "main", PageKind::remote},
      {"http://localhost:1420/", "session-a", PageKind::remote},
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::classify_page(row.uri, row.label, origin), row.kind) << row.uri << " in " << row.label;
}

}  // namespace
}  // namespace talv::app
