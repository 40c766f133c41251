#include "commands/accounts/session_scripts.hpp"

#include <gtest/gtest.h>

#include "page_scripts.hpp"

namespace talv::accounts {
namespace {

TEST(SessionScripts, FiveInOrderOnlyForTheExactEditionIds) {
  TranslationSettings settings{true, "auto", "en"};
  auto plain = session_page_scripts("abc", "telegram", settings);
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0], page_scripts::translate);
  EXPECT_EQ(plain[1], R"(window.__TRANSLATE_CONFIG__ = {"enabled":true,"sourceLang":"auto","targetLang":"en"};)");
  EXPECT_EQ(plain[2], "window.__FP_SEED__ = 440920331;\n" + std::string(page_scripts::fingerprint));
  EXPECT_EQ(plain[3], "window.__TALV_ACCOUNT_ID__ = \"abc\";\n" + std::string(page_scripts::profile_reader));

  auto crm = session_page_scripts("a\"b", "whatsapp_crm", settings);
  ASSERT_EQ(crm.size(), 5u);
  EXPECT_EQ(crm[3], page_scripts::whatsapp_crm);
  EXPECT_EQ(crm[4].substr(0, 36), "window.__TALV_ACCOUNT_ID__ = \"a\\\"b\";");
  EXPECT_EQ(session_page_scripts("x", "whatsapp_autoreply", settings)[3], page_scripts::whatsapp_autoreply);
  EXPECT_EQ(session_page_scripts("x", "whatsapp_broadcast", settings)[3], page_scripts::whatsapp_broadcast);
  for (std::string near : {"WhatsApp_CRM", " whatsapp_crm", "whatsapp_crm ", "whatsapp"})
    EXPECT_EQ(session_page_scripts("x", near, settings).size(), 4u) << near;
}

}  // namespace
}  // namespace talv::accounts
