#pragma once
#include <string>

namespace talv {

// The user's translation settings; defaults: off, "auto", "zh-CN".
struct TranslationSettings {
  bool enabled = false;
  std::string sourceLang = "auto";
  std::string targetLang = "zh-CN";
  bool operator==(const TranslationSettings&) const = default;
};

}  // namespace talv
