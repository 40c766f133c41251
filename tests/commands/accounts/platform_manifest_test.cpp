#include "commands/accounts/platform_manifest.hpp"

#include <gtest/gtest.h>

#include <set>

#include "commands/accounts/platform_manifest_text.hpp"

namespace talv::accounts {
namespace {

TEST(PlatformManifest, ListsAllEntriesInRegionThenOrder) {
  auto list = list_platforms();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 41u);
  EXPECT_EQ((*list)[0]["id"], "custom");
  EXPECT_EQ((*list)[0]["order"], 999);
  EXPECT_EQ((*list)[1]["id"], "wechat");
  EXPECT_EQ((*list)[13]["id"], "jike");  // the thirteen mainland entries follow custom
  EXPECT_EQ((*list)[14]["id"], "whatsapp");
  EXPECT_EQ((*list)[40]["id"], "youtube");
  int mainland = 0, overseas = 0;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& e = (*list)[i];
    const std::vector<std::string> keys{"id", "name", "url", "color", "letter", "region", "version", "order"};
    std::vector<std::string> got;
    for (auto it = e.begin(); it != e.end(); ++it) {
      got.push_back(it.key());
      EXPECT_FALSE(it->is_null());
    }
    EXPECT_EQ(got, keys);
    ids.insert(e["id"].get<std::string>());
    const auto region = e["region"].get<std::string>();
    if (region == "mainland") { EXPECT_EQ(e["order"], ++mainland); }
    if (region == "overseas") { EXPECT_EQ(e["order"], ++overseas); }
    const auto color = e["color"].get<std::string>();
    EXPECT_EQ(color.size(), 7u);
    EXPECT_EQ(color[0], '#');
    const auto url = e["url"].get<std::string>();
    if (e["id"] != "custom") { EXPECT_EQ(url.rfind("https://", 0), 0u) << url; }
  }
  EXPECT_EQ(mainland, 13);
  EXPECT_EQ(overseas, 27);
  EXPECT_EQ(ids.size(), 41u);
  EXPECT_EQ(json::compact((*list)[0]),
            R"({"id":"custom","name":"自定义","url":"","color":"#64748b","letter":"?","region":"custom","version":"1.0.0","order":999})");
}

TEST(PlatformManifest, GetsOneEntryByExactId) {
  auto telegram = get_platform("telegram");
  ASSERT_TRUE(telegram);
  EXPECT_EQ((*telegram)["version"], "1.0.1");
  EXPECT_EQ((*telegram)["url"], "https://web.telegram.org/a/");
  auto discord = get_platform("discord");
  ASSERT_TRUE(discord);
  EXPECT_EQ((*discord)["url"], "https://discord.com/app");
  auto crm = get_platform("whatsapp_crm");
  ASSERT_TRUE(crm);
  EXPECT_EQ((*crm)["name"], "WhatsApp CRM 版");
  EXPECT_EQ((*crm)["url"], (*get_platform("whatsapp"))["url"]);
  for (std::string missing : {"Telegram", "", "logo", " telegram"}) {
    auto none = get_platform(missing);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null()) << missing;
  }
}

TEST(PlatformManifest, SortsByRegionBytesNotOrder) {
  auto entries = parse_platform_manifest(
      R"([{"id":"b","name":"","url":"","color":"","letter":"","region":"overseas","version":"","order":-5},
          ["a","","","","","mainland","",7],
          {"id":"c","name":"","url":"","color":"","letter":"","region":"custom","version":"","order":2147483647},
          {"id":"d","name":"","url":"","color":"","letter":"","region":"mainland","version":"","order":7}])");
  ASSERT_TRUE(entries) << entries.error();
  sort_platforms(*entries);
  std::string order;
  for (const auto& e : *entries) order += e.id;
  EXPECT_EQ(order, "cadb");
}

TEST(PlatformManifest, BrokenTextFailsBothCommandsWithThePrefix) {
  struct Case {
    std::string text, error;
  };
  const std::string entry_head = R"([{"id":"x","name":"n","url":"","color":"#000000","letter":"X","region":"custom","version":"1",)";
  const Case cases[] = {
      {entry_head + R"("order":2147483648}])", "invalid value: integer `2147483648`, expected i32 at line 1 column"},
      {entry_head + R"("order":"1"}])", "invalid type: string \"1\", expected i32 at line 1 column"},
      {R"([{"id":"x"}])", "missing field `name` at line 1 column"},
      {entry_head + R"("order":1,"id":"y"}])", "duplicate field `id` at line 1 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = list_platforms_from(c.text);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().rfind(std::string(manifest_parse_error_prefix) + c.error, 0), 0u) << list.error();
    auto one = get_platform_from("x", c.text);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), list.error());
  }
}

}  // namespace
}  // namespace talv::accounts
