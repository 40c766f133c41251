#include "commands/service/reply_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace talv::service {
namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' || s.front() == '\f'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == '\f'))
    s.remove_suffix(1);
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Labels whose WHATWG meaning differs from what ICU's alias table would pick, or that ICU lacks.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kLabelToConverter{{
    {"gbk", "GB18030"}, {"gb2312", "GB18030"}, {"x-gbk", "GB18030"}, {"chinese", "GB18030"},
    {"csgb2312", "GB18030"}, {"csiso58gb231280", "GB18030"}, {"gb_2312", "GB18030"}, {"gb_2312-80", "GB18030"},
    {"iso-ir-58", "GB18030"}, {"gb18030", "GB18030"},
    {"latin1", "windows-1252"}, {"iso-8859-1", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso_8859-1", "windows-1252"}, {"l1", "windows-1252"}, {"ascii", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"cp1252", "windows-1252"}, {"x-cp1252", "windows-1252"}, {"iso-8859-9", "windows-1254"},
    {"latin5", "windows-1254"}, {"tis-620", "windows-874"}, {"iso-8859-11", "windows-874"},
    {"big5-hkscs", "Big5-HKSCS"}, {"x-x-big5", "Big5-HKSCS"}, {"big5", "Big5-HKSCS"},
    {"utf-16", "UTF-16LE"}, {"unicode", "UTF-16LE"}, {"x-sjis", "Shift_JIS"}, {"ms932", "Shift_JIS"},
}};

std::string converter_for(const std::string& label) {
  for (auto& [l, c] : kLabelToConverter)
    if (l == label) return std::string(c);
  return label;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    auto end = content_type.find(';', pos);
    auto param = content_type.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower_trimmed(param.substr(0, eq)) != "charset") continue;
    std::string value = lower_trimmed(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::string decode_body(std::string_view bytes, std::string_view charset_label) {
  std::string label = lower_trimmed(charset_label);
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
    return text::repair_utf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(converter_for(label).c_str(), &status);
  if (U_FAILURE(status) || !conv) {
    if (conv) ucnv_close(conv);
    return text::repair_utf8(bytes);  // an unknown label reads as UTF-8
  }
  // ICU substitutes U+FFFD for bytes that do not decode.
  icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), conv, status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return text::repair_utf8(bytes);
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

}  // namespace talv::service
