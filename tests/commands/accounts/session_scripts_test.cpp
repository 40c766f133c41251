#include "commands/accounts/session_scripts.hpp"

#include <gtest/gtest.h>

#include "page_scripts.hpp"

namespace talv::accounts {
namespace {

TEST(SessionScripts, InOrderInTheirWorldsAndEditionsOnlyForTheExactIds) {
  TranslationSettings settings{true, "auto", "en"};
  auto plain = session_page_scripts("abc", "telegram", settings);
  ASSERT_EQ(plain.program_world.size(), 3u);
  EXPECT_EQ(plain.program_world[0], page_scripts::translate);
  EXPECT_EQ(plain.program_world[1],
            R"(window.__TRANSLATE_CONFIG__ = {"enabled":true,"sourceLang":"auto","targetLang":"en"};)");
  EXPECT_EQ(plain.program_world[2], "window.__TALV_ACCOUNT_ID__ = \"abc\";\n" + std::string(page_scripts::profile_reader));
  ASSERT_EQ(plain.page_world.size(), 1u);
  EXPECT_EQ(plain.page_world[0], "window.__FP_SEED__ = 440920331;\n" + std::string(page_scripts::fingerprint));

  auto crm = session_page_scripts("a\"b", "whatsapp_crm", settings);
  ASSERT_EQ(crm.page_world.size(), 1u);
  ASSERT_EQ(crm.program_world.size(), 4u);
  EXPECT_EQ(crm.program_world[3], page_scripts::whatsapp_crm);
  EXPECT_EQ(crm.program_world[2].substr(0, 36), "window.__TALV_ACCOUNT_ID__ = \"a\\\"b\";");
  EXPECT_EQ(session_page_scripts("x", "whatsapp_autoreply", settings).page_world.at(1), page_scripts::whatsapp_autoreply);
  EXPECT_EQ(session_page_scripts("x", "whatsapp_broadcast", settings).page_world.at(1), page_scripts::whatsapp_broadcast);
  for (std::string near : {"WhatsApp_CRM", " whatsapp_crm", "whatsapp_crm ", "whatsapp"})
    EXPECT_EQ(session_page_scripts("x", near, settings).page_world.size() +
                  session_page_scripts("x", near, settings).program_world.size(),
              4u)
        << near;
}

}  // namespace
}  // namespace talv::accounts
