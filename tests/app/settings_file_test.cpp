/*
 * Tests how translation settings are parsed from JSON text and loaded from "settings.json" in a
 * folder. Anything not fully valid yields the default settings. Loading leaves a bad file as it
 * is, and it does not block on a fifo.
 */
#include "app/settings_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "support/temp_folder.hpp"

namespace talv::app {
namespace {

// Value-initialised settings: every rejected input below is expected to come out equal to these.
const TranslationSettings defaults{};

TEST(SettingsFile, ReadsAValidRecordAndFallsBackOnAnythingElse) {
  const TranslationSettings on{true, "en", "ja"};
  // The accepted inputs are a plain record, one behind a UTF-8 byte order mark, and one with keys
  // in another order, an extra key and trailing whitespace. A missing, repeated, wrongly typed or
  // null field is rejected, and so are trailing text, non-objects, empty or mark-only text and an
  // invalid UTF-8 byte.
  struct Case {
    std::string text;
    TranslationSettings expected;
  } cases[] = {
      {R"({"enabled":true,"sourceLang":"en","targetLang":"ja"})", on},
      {"\xEF\xBB\xBF" R"({"enabled":true,"sourceLang":"en","targetLang":"ja"})", on},
      {R"({"targetLang":"ja","extra":[1,2],"sourceLang":"en","enabled":true})" "\n  ", on},
      {R"({"enabled":true,"sourceLang":"en"})", defaults},
      {R"({"enabled":true,"sourceLang":"en","targetLang":"ja","enabled":false})", defaults},
      {R"({"enabled":true,"sourceLang":"en","targetLang":"ja"} x)", defaults},
      {R"({"enabled":"yes","sourceLang":"en","targetLang":"ja"})", defaults},
      {R"({"enabled":true,"sourceLang":null,"targetLang":"ja"})", defaults},
      {"not json", defaults},
      {"", defaults},
      {"\xEF\xBB\xBF", defaults},
      {"[true,\"en\",\"ja\"]", defaults},
      {"{\"enabled\":true,\"sourceLang\":\"\xff\",\"targetLang\":\"ja\"}", defaults},
  };
  for (const auto& c : cases) {
    // With value_or, a rejected parse and one that yields defaults both compare equal to defaults.
    // Streaming c.text names the failing case.
    EXPECT_EQ(parse_translation_settings(c.text).value_or(defaults), c.expected) << c.text;
  }
}

TEST(SettingsFile, MissingOrInvalidFileGivesDefaultsAndStaysUntouched) {
  test::TempFolder dir;
  EXPECT_EQ(load_translation_settings(dir.path()), defaults);

  // This record lacks targetLang, so it loads as defaults, and the read-back afterwards shows the
  // file's bytes were not rewritten.
  const std::string broken = R"({"enabled":true,"sourceLang":"en"})";
  std::ofstream(dir.path() / "settings.json") << broken;
  EXPECT_EQ(load_translation_settings(dir.path()), defaults);
  std::ifstream in(dir.path() / "settings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);

  std::filesystem::remove(dir.path() / "settings.json");
  std::filesystem::create_directory(dir.path() / "settings.json");  // unreadable as a file
  EXPECT_EQ(load_translation_settings(dir.path()), defaults);
}

TEST(SettingsFile, AFifoInPlaceOfTheFileGivesDefaultsWithoutWaiting) {
  test::TempFolder dir;
  const auto fifo = dir.path() / "settings.json";
  // Opening a fifo for reading blocks until a writer appears, so the load runs on its own thread
  // with a five-second limit.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto loaded = std::async(std::launch::async, [&] { return load_translation_settings(dir.path()); });
  if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Releases the blocked reader so the test can end.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "set-up waited on a fifo";
  }
  EXPECT_EQ(loaded.get(), defaults);
}

TEST(SettingsFile, ReadsTheFileBehindAByteOrderMark) {
  test::TempFolder dir;
  // Binary mode writes the mark and the newlines byte for byte, ahead of a pretty-printed record.
  std::ofstream(dir.path() / "settings.json", std::ios::binary)
      << "\xEF\xBB\xBF{\n  \"enabled\": true,\n  \"sourceLang\": \"auto\",\n  \"targetLang\": \"en\"\n}";
  EXPECT_EQ(load_translation_settings(dir.path()), (TranslationSettings{true, "auto", "en"}));
}

}  // namespace
}  // namespace talv::app
