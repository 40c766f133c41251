#include "commands/accounts/session_bookkeeping.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace talv::accounts {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("talv-acct-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(SessionBookkeeping, RemovesOnlyTheAccountsOwnFolder) {
  TempDir tmp;
  AppState state(tmp.path / "data");
  const auto sessions = tmp.path / "data" / "sessions";
  touch(sessions / "acc" / "data" / "cookies");
  touch(sessions / "other" / "keep");
  touch(tmp.path / "data" / "accounts.json");
  touch(tmp.path / "outside" / "keep");
  fs::create_directory_symlink(tmp.path / "outside", sessions / "acc" / "link");

  for (std::string id : {"", "..", ".", "a/b", "../outside", "acc/..", "missing"}) remove_session_dir(state, id);
  EXPECT_TRUE(fs::exists(sessions / "acc" / "data" / "cookies"));
  EXPECT_TRUE(fs::exists(tmp.path / "data" / "accounts.json"));

  remove_session_dir(state, "acc");
  EXPECT_FALSE(fs::exists(sessions / "acc"));
  EXPECT_TRUE(fs::exists(sessions / "other" / "keep"));
  EXPECT_TRUE(fs::exists(tmp.path / "outside" / "keep")) << "a link inside is removed, not followed";
}

TEST(SessionBookkeeping, AProfileFolderThatIsALinkLosesOnlyTheLink) {
  TempDir tmp;
  AppState state(tmp.path / "data");
  touch(tmp.path / "elsewhere" / "precious");
  fs::create_directories(tmp.path / "data" / "sessions");
  fs::create_directory_symlink(tmp.path / "elsewhere", tmp.path / "data" / "sessions" / "acc");
  remove_session_dir(state, "acc");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path / "data" / "sessions" / "acc")));
  EXPECT_TRUE(fs::exists(tmp.path / "elsewhere" / "precious"));
}

TEST(SessionBookkeeping, SessionsBehindALinkCanStillBeCleared) {
  TempDir tmp;
  touch(tmp.path / "real-sessions" / "acc" / "file");
  fs::create_directories(tmp.path / "data");
  fs::create_directory_symlink(tmp.path / "real-sessions", tmp.path / "data" / "sessions");
  AppState state(tmp.path / "data");
  remove_session_dir(state, "acc");
  EXPECT_FALSE(fs::exists(tmp.path / "real-sessions" / "acc"));
  EXPECT_TRUE(fs::exists(tmp.path / "real-sessions"));
}

TEST(SessionBookkeeping, ForgetAndStopTouchOnlyTheirId) {
  AppState state("/nonexistent");
  state.open_sessions = {{"a", "session-a"}, {"b", "session-b"}};
  EXPECT_EQ(forget_session(state.open_sessions, "a"), "session-a");
  EXPECT_EQ(forget_session(state.open_sessions, "a"), std::nullopt);
  EXPECT_EQ(state.open_sessions.size(), 1u);

  std::atomic<int> fired_a = 0, fired_b = 0;
  state.relays.emplace("a", RelayHandle([&] { ++fired_a; }));
  state.relays.emplace("b", RelayHandle([&] { ++fired_b; }));
  stop_relay(state, "none");
  stop_relay(state, "a");
  stop_relay(state, "a");
  EXPECT_EQ(fired_a, 1);
  EXPECT_EQ(fired_b, 0);
  EXPECT_EQ(state.relays.count("a"), 0u);
  EXPECT_EQ(state.relays.count("b"), 1u);
}

}  // namespace
}  // namespace talv::accounts
