#pragma once
// Text helpers over UTF-8 strings.
//
// "White space" is Unicode's White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not U+FEFF (JavaScript's trim strips it,
// we do not) and not U+200B. Bytes that are not valid UTF-8 are never white space.

#include <cstdint>
#include <string>
#include <string_view>

namespace talv::text {

bool is_white_space(char32_t c);

// Trims Unicode white space; the result views into the argument.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when empty or only white space.
bool is_blank(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Each invalid sequence (maximal ill-formed subpart) becomes U+FFFD, as browsers do (the
// WHATWG decoder's rule); valid text is returned unchanged.
std::string repair_utf8(std::string_view s);

// Number of code points; an invalid byte counts as one.
std::size_t code_point_count(std::string_view s);

// The longest prefix that is at most `units` UTF-16 code units long (a code point above U+FFFF counts
// two, an invalid byte one) and ends between code points: what a page's cut to that length keeps.
std::string_view first_utf16_units(std::string_view s, std::size_t units);

// Appends the UTF-8 form of a code point (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t c);

}  // namespace talv::text
