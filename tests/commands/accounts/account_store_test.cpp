#include "commands/accounts/account_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "core/protect.hpp"
#include "support/file_permissions.hpp"

namespace talv::accounts {
namespace {

namespace fs = std::filesystem;

struct StoreTest : ::testing::Test {
  fs::path root;
  std::unique_ptr<AppState> state;
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("talv-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "data");
    protect::use_key_dir(root / "key");
    state = std::make_unique<AppState>(root / "data");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path file() const { return root / "data" / "accounts.json"; }
  void write(std::string_view bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(root / "data"))
      if (e.path().filename().string().rfind("accounts.json.bad-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

AccountConfig account(std::string id, std::string name = "n") {
  AccountConfig a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.url = "https://example.com";
  return a;
}

TEST_F(StoreTest, MissingFileListsEmptyAndCreatesNothing) {
  auto list = list_accounts(*state);
  ASSERT_TRUE(list);
  EXPECT_EQ(json::compact(*list), "[]");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(StoreTest, FilesThatDoNotParseListAsEmpty) {
  const std::string one = R"({"id":"a","name":"n","url":"https://x"})";
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      "[",
      "{}",
      R"([{"id":"a","name":"n"}])",
      R"([{"id":"a","name":"n","url":"u","name":"m"}])",
      "[" + one + "] x",
      "[\"\xff\xfe\"]",
      "[" + one + "," + one.substr(0, 10),
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    write(bytes);
    auto list = load_accounts(*state);
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(list->empty());
  }
  write("\xEF\xBB\xBF[]");
  EXPECT_TRUE(load_accounts(*state)->empty());
  write("\xEF\xBB\xBF[" + one + "," + one + "]");
  auto twice = load_accounts(*state);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 2u);  // the same id twice stays twice, in file order
}

TEST_F(StoreTest, UnreadableFilesFailWithTheSystemText) {
  fs::create_directory(file());
  auto folder = list_accounts(*state);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  fs::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto fifo = list_accounts(*state);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "a fifo must not block";
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Invalid argument (os error 22)");
}

TEST_F(StoreTest, WritesThePrettyFormOwnerOnly) {
  ASSERT_TRUE(save_accounts(*state, {}));
  EXPECT_EQ(read(), "[]");
  AccountConfig a = account("acc1", "名字 \"q\"");
  a.nickname = "nick";
  ASSERT_TRUE(save_accounts(*state, {a}));
  EXPECT_EQ(read(),
            "[\n  {\n    \"id\": \"acc1\",\n    \"name\": \"名字 \\\"q\\\"\",\n    \"url\": \"https://example.com\",\n"
            "    \"platform\": \"custom\",\n    \"proxy\": null,\n    \"userAgent\": null,\n    \"username\": null,\n"
            "    \"nickname\": \"nick\"\n  }\n]");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto back = load_accounts(*state);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector{a});
}

TEST_F(StoreTest, PasswordsAreProtectedAtRestAndPlainInMemory) {
  AccountConfig a = account("p");
  a.proxy = ProxyConfig{true, "socks5", "h", 1080, "user", "s3cret"};
  ASSERT_TRUE(save_accounts(*state, {a}));
  EXPECT_EQ(read().find("s3cret"), std::string::npos);
  EXPECT_NE(read().find(protect::kProtectedPrefix), std::string::npos);
  auto back = load_accounts(*state);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].proxy->password, "s3cret");
  EXPECT_NE(json::compact(accounts_to_json(*back)).find("\"password\":\"s3cret\""), std::string::npos);

  // Written without protection: read as itself. Protected under another key: no password.
  write(R"([{"id":"p","name":"n","url":"u","proxy":{"enabled":true,"serverType":"http","host":"h","port":1,"password":"plain"}}])");
  EXPECT_EQ((*load_accounts(*state))[0].proxy->password, "plain");
  ASSERT_TRUE(save_accounts(*state, {a}));
  protect::use_key_dir(root / "other-key");
  auto foreign = load_accounts(*state);
  ASSERT_TRUE(foreign);
  EXPECT_EQ((*foreign)[0].proxy->password, std::nullopt);
  EXPECT_EQ((*foreign)[0].proxy->username, "user");
}

// A key that cannot be read for a while (here: chmod 000) is not another user's key: every save in
// that time, of another account or of a changed nickname, keeps the stored passwords it cannot open.
TEST_F(StoreTest, AnUnreadableKeyLosesNoStoredPassword) {
  AccountConfig a = account("a"), b = account("b");
  a.proxy = ProxyConfig{true, "socks5", "h", 1080, "user", "pa"};
  b.proxy = ProxyConfig{true, "http", "h", 3128, "user", "pb"};
  ASSERT_TRUE(save_accounts(*state, {a, b}));
  const fs::path key = root / "key" / "secret.key";
  ASSERT_EQ(::chmod(key.c_str(), 0), 0);
  protect::use_key_dir(root / "key");  // as a start that finds the key unreadable
  {
    test::FilePermissionsEnforced enforced;
    auto listed = load_accounts(*state);
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0].proxy->password, std::nullopt);
    // Another account saved, a nickname synced, and an account saved back from the list the UI got.
    ASSERT_TRUE(update_accounts(*state, [](std::vector<AccountConfig>& l) -> Result<bool> {
      l.push_back(account("c"));
      return true;
    }));
    ASSERT_TRUE(update_accounts(*state, [](std::vector<AccountConfig>& l) -> Result<bool> {
      l[0].nickname = "synced";
      return true;
    }));
    AccountConfig edited = (*listed)[1];
    edited.name = "edited";
    ASSERT_TRUE(update_accounts(*state, [&](std::vector<AccountConfig>& l) -> Result<bool> {
      l[1] = edited;
      return true;
    }));
    // A password typed now cannot be sealed: that save fails, says why and writes nothing.
    const std::string before = read();
    auto typed = update_accounts(*state, [](std::vector<AccountConfig>& l) -> Result<bool> {
      l[2].proxy = ProxyConfig{true, "http", "h", 1, "u", "typed"};
      return true;
    });
    ASSERT_FALSE(typed);
    EXPECT_NE(typed.error().find("secret.key"), std::string::npos) << typed.error();
    EXPECT_EQ(read(), before);
  }
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  protect::use_key_dir(root / "key");
  auto back = load_accounts(*state);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[0].proxy->password, "pa");
  EXPECT_EQ((*back)[0].nickname, "synced");
  EXPECT_EQ((*back)[1].proxy->password, "pb");
  EXPECT_EQ((*back)[1].name, "edited");
}

// While the key cannot be read, the form shows a kept password as blank. Saved back blank, it stays
// only with the server it was stored for; any other change means the old server's secret must not
// travel with the record, so no password is saved. An empty password (what the editor sends) counts
// as blank.
TEST_F(StoreTest, AKeptPasswordStaysOnlyWithItsOwnServer) {
  const ProxyConfig stored{true, "socks5", "h", 1080, "user", "pa"};
  struct Case {
    const char* what;
    std::optional<ProxyConfig> saved;  // as the form sends it back
    std::optional<std::string> after;  // the password once the key reads again
  };
  auto changed = [&](auto edit) {
    ProxyConfig p = stored;
    p.password = std::nullopt;
    edit(p);
    return std::optional<ProxyConfig>(p);
  };
  const Case cases[] = {
      {"unchanged", changed([](ProxyConfig&) {}), "pa"},
      {"unchanged, empty password", changed([](ProxyConfig& p) { p.password = ""; }), "pa"},
      {"switched off", changed([](ProxyConfig& p) { p.enabled = false; }), "pa"},
      {"other host", changed([](ProxyConfig& p) { p.host = "elsewhere"; }), std::nullopt},
      {"other host, empty password", changed([](ProxyConfig& p) {
         p.host = "elsewhere";
         p.password = "";
       }),
       ""},
      {"other port", changed([](ProxyConfig& p) { p.port = 1081; }), std::nullopt},
      {"other type", changed([](ProxyConfig& p) { p.serverType = "http"; }), std::nullopt},
      {"type in other letters", changed([](ProxyConfig& p) { p.serverType = "SOCKS5"; }), std::nullopt},
      {"other user", changed([](ProxyConfig& p) { p.username = "someone"; }), std::nullopt},
      {"no user", changed([](ProxyConfig& p) { p.username = std::nullopt; }), std::nullopt},
      {"no proxy", std::nullopt, std::nullopt},
  };
  const fs::path key = root / "key" / "secret.key";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccountConfig a = account("a");
    a.proxy = stored;
    ASSERT_TRUE(save_accounts(*state, {a}));
    ASSERT_EQ(::chmod(key.c_str(), 0), 0);
    protect::use_key_dir(root / "key");
    {
      test::FilePermissionsEnforced enforced;
      auto saved = update_accounts(*state, [&](std::vector<AccountConfig>& l) -> Result<bool> {
        l[0].proxy = c.saved;
        return true;
      });
      EXPECT_TRUE(saved) << saved.error();
    }
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    protect::use_key_dir(root / "key");
    auto back = load_accounts(*state);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    ASSERT_EQ((*back)[0].proxy.has_value(), c.saved.has_value());
    if (c.saved) {
      EXPECT_EQ((*back)[0].proxy->password, c.after);
    }
  }
}

TEST_F(StoreTest, AnUnparsableFileIsKeptBeforeItIsReplaced) {
  write("[{\"id\": \"hand edited\",]");
  EXPECT_TRUE(load_accounts(*state)->empty());
  ASSERT_TRUE(save_accounts(*state, {account("new")}));
  auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  std::ifstream in(kept[0], std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "[{\"id\": \"hand edited\",]");
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Good files, our own or written by hand, are not copied.
  ASSERT_TRUE(save_accounts(*state, {account("new"), account("two")}));
  write(R"([{"id":"x","name":"n","url":"u"}])");
  ASSERT_TRUE(save_accounts(*state, {account("x")}));
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(StoreTest, ConcurrentCyclesLoseNothing) {
  ASSERT_TRUE(save_accounts(*state, {account("keep")}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto added = update_accounts(*state, [&](std::vector<AccountConfig>& list) -> Result<bool> {
          list.push_back(account(id));
          return true;
        });
        ASSERT_TRUE(added) << added.error();
        if (i % 2 == 1) {
          const std::string gone = "t" + std::to_string(t) + "-" + std::to_string(i - 1);
          auto removed = update_accounts(*state, [&](std::vector<AccountConfig>& list) -> Result<bool> {
            std::erase_if(list, [&](const AccountConfig& a) { return a.id == gone; });
            return true;
          });
          ASSERT_TRUE(removed);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto list = load_accounts(*state);
  ASSERT_TRUE(list);
  std::set<std::string> ids;
  for (const auto& a : *list) ids.insert(a.id);
  std::set<std::string> want{"keep"};
  for (int t = 0; t < 5; ++t)
    for (int i = 1; i < 10; i += 2) want.insert("t" + std::to_string(t) + "-" + std::to_string(i));
  EXPECT_EQ(ids, want);
  EXPECT_EQ(list->size(), want.size());
  EXPECT_TRUE(backups().empty());
}

TEST_F(StoreTest, AFailedChangeWritesNothing) {
  ASSERT_TRUE(save_accounts(*state, {account("a")}));
  const std::string before = read();
  auto r = update_accounts(*state, [](std::vector<AccountConfig>& list) -> Result<bool> {
    list.clear();
    return fail("nope");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nope");
  EXPECT_EQ(read(), before);
  EXPECT_FALSE(holding_accounts_mutex());
}

}  // namespace
}  // namespace talv::accounts
