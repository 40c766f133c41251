/*
 * Reads the update server's JSON reply into an offer and supplies what that needs:
 * semantic-version parsing and ordering, filling of the endpoint pattern, and conversion of an RFC
 * 3339 pub_date into display text. read_update_reply takes the version from the top level, takes
 * url and signature from the top level or from the platforms entry for this build's target and
 * arch, and returns an offer only when that version is newer than the current one. to_json renders
 * a check's answer in field order, with absent values as null.
 */
#include "commands/updater/update_offer.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/json.hpp"

namespace talv::updater {
namespace {

// False on empty text, so an empty version component or identifier never counts as a number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// pre holds views into the text given to parse_semver, so a SemVer must not outlive that text.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
};

// Refuses leading zeros ("01") and values beyond the range of std::uint64_t, which from_chars
// reports as an error; "0" alone is accepted.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // Example: "v1.2.3-rc.1+build.5" loses the "v" and the build part, leaving core "1.2.3" and pre
  // "rc.1"; a "-" with nothing after it is refused.
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);  // build metadata
  std::string_view core = text, pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    auto piece = core.substr(0, dot);
    auto n = number(piece);
    if (!n) return std::nullopt;
    *parts[i] = *n;
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      core.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::nullopt;
    }
  }
  // Each pre-release identifier must be non-empty, made of std::isalnum characters or "-", and a
  // numeric one may not start with 0, so "rc..1" and "rc.01" are refused.
  while (!pre.empty()) {
    auto dot = pre.find('.');
    auto id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return std::nullopt;
    if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    v.pre.push_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
  }
  return v;
}

// Numeric identifiers compare by value without conversion: leading zeros were refused, so the
// shorter is smaller ("9" before "10"), and equal lengths compare digit by digit; other
// identifiers compare bytewise.
int compare_ids(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Absent, null and non-string values all read as nullopt, so a numeric "version" reports the same
// missing-field error as an absent one.
std::optional<std::string> optional_text(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns -1 when fewer than two characters remain at the position or either one is not a digit;
// callers treat that as invalid.
int two_digits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1])))
    return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

nlohmann::ordered_json to_json(const UpdateInfo& info) {
  auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(); };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["available"] = info.available;
  j["version"] = opt(info.version);
  j["currentVersion"] = info.currentVersion;
  j["releaseNotes"] = opt(info.releaseNotes);
  j["pubDate"] = opt(info.pubDate);
  return j;
}

std::string update_url(std::string_view pattern, std::string_view current_version) {
  std::string out(pattern);
  auto replace = [&](std::string_view key, std::string_view value) {
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  };
  replace("{{target}}", update_target);
  replace("{{arch}}", update_arch);
  replace("{{current_version}}", current_version);
  return out;
}

// Either side failing to parse is an error naming that text, a checked first. Worked order:
// "1.0.0-alpha" < "1.0.0-alpha.1" (shorter list), "1.0.0-alpha.1" < "1.0.0-alpha.beta" (number
// before word), "1.0.0-rc.1" < "1.0.0".
Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  if (!va) return fail("invalid version `" + json::quoted_in_error(a) + "`");
  auto vb = parse_semver(b);
  if (!vb) return fail("invalid version `" + json::quoted_in_error(b) + "`");
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(va->major, vb->major)) return c;
  if (int c = cmp(va->minor, vb->minor)) return c;
  if (int c = cmp(va->patch, vb->patch)) return c;
  // A release sorts after its pre-releases.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_ids(va->pre[i], vb->pre[i])) return c;
  // With every shared identifier equal, the longer list sorts later.
  return cmp(va->pre.size(), vb->pre.size());
}

// Example: "2025-06-01T08:30:05.250Z" gives "2025-06-01 8:30:05.25 +00:00:00": the hour is
// unpadded, the fraction loses trailing zeros (or is "0" when absent), and the offset gains ":00"
// seconds.
Result<std::string> display_pub_date(std::string_view s) {
  auto bad = [&] { return fail("invalid `pub_date` `" + json::quoted_in_error(s) + "`: not an RFC 3339 date and time"); };
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') ||
      s[13] != ':' || s[16] != ':')
    return bad();
  int y1 = two_digits(s, 0), y2 = two_digits(s, 2), mo = two_digits(s, 5), d = two_digits(s, 8);
  int h = two_digits(s, 11), mi = two_digits(s, 14), sec = two_digits(s, 17);
  // Only the month and the hour, minute and second ranges are checked here; the year may be
  // anything from 0000 to 9999, and the day's upper bound depends on month and year, checked next.
  if (y1 < 0 || y2 < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60)
    return bad();
  int year = y1 * 100 + y2;
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th day in leap years: 2024 and 2000 are leap, 1900 is not.
  if (d > days[mo - 1] + (mo == 2 && leap(year) ? 1 : 0)) return bad();
  if (sec == 60) return bad();  // leap seconds are not representable
  std::size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      // Digits past the ninth are consumed but not kept.
      if (fraction.size() < 9) fraction.push_back(s[at]);  // nanosecond precision
      ++at;
    }
    if (fraction.empty()) return bad();
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  char sign;
  int oh = 0, om = 0;
  // The zone must end the text: "Z" alone, or exactly six characters "+HH:MM" or "-HH:MM";
  // "-00:00" is shown as "+00:00:00".
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) {
    sign = '+';
  } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
    oh = two_digits(s, at + 1);
    om = two_digits(s, at + 4);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return bad();
    sign = (oh == 0 && om == 0) ? '+' : s[at];
  } else {
    return bad();
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, mo, d, h, mi, sec,
                fraction.c_str(), sign, oh, om);
  return std::string(buf);
}

Result<std::optional<UpdateOffer>> read_update_reply(const nlohmann::ordered_json& reply,
                                                     std::string_view current_version) {
  if (!reply.is_object()) return fail("the updater response is not a JSON object");
  auto version = optional_text(reply, "version");
  if (!version) return fail("the `version` field was not set on the updater response");

  // The package address and signature stand at the top level or under platforms["linux-x86_64"].
  const nlohmann::ordered_json* source = &reply;
  // The platforms entry is consulted only when the top level has neither url nor signature; either
  // one at the top level keeps both lookups there, and a missing entry leaves the top level as the
  // source.
  if (!reply.contains("url") && !reply.contains("signature")) {
    auto platforms = reply.find("platforms");
    if (platforms != reply.end() && platforms->is_object()) {
      auto entry = platforms->find(std::string(update_target) + "-" + std::string(update_arch));
      if (entry != platforms->end() && entry->is_object()) source = &*entry;
    }
  }
  auto signature = optional_text(*source, "signature");
  if (!signature) return fail("the `signature` field was not set on the updater response");
  auto url = optional_text(*source, "url");
  if (!url) return fail("the `url` field was not set on the updater response");

  // The version is compared before notes and pub_date are read, so a reply that is not newer
  // yields no offer even when its pub_date would not parse.
  auto newer = compare_versions(*version, current_version);
  if (!newer) return fail(newer.error());
  if (*newer <= 0) return std::optional<UpdateOffer>{};

  // notes and pub_date are read from the top level even when url and signature came from a
  // platforms entry.
  UpdateOffer offer{*version, optional_text(reply, "notes"), std::nullopt, *url, *signature};
  if (auto date = optional_text(reply, "pub_date")) {
    auto shown = display_pub_date(*date);
    if (!shown) return fail(shown.error());
    offer.pub_date = *shown;
  }
  return std::optional<UpdateOffer>{std::move(offer)};
}

}  // namespace talv::updater
