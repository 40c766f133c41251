#pragma once
// The URL Standard's percent-encode sets, and percent-decoding.

#include <string>
#include <string_view>

namespace talv::url {

// Each set holds the one before it, except special_query, which adds "'" to query.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends the byte, or "%" and its two upper-case hex digits when it is in the set. Text is handled
// a byte at a time: every byte of a non-ASCII code point's UTF-8 form is in every set.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

// "%" followed by two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

bool is_hex_digit(char c);

}  // namespace talv::url
