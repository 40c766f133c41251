#pragma once
// Strict JSON reading and the two writers every file, reply and command answer uses.
//
// Reading follows one fixed set of rules and wording, because peers and stored files were written against them:
// - duplicate keys fail with "duplicate field `k`", the key as quoted_in_error shows it;
// - nesting deeper than 127 arrays/objects fails with "recursion limit exceeded";
// - strings must be valid UTF-8 and escapes must pair surrogates;
// - integers stay integers (uint64 for non-negative, int64 for negative); "-0" and every number with a
//   fraction or exponent is a double; a double that would be infinite fails with "number out of range".
// Every error ends with " at line L column C": L is 1-based; C counts the BYTES of that line up to and
// including the offending byte (so the first byte of a line is column 1). An error at the very start of a
// line, such as end of input right after a newline, is column 0 ("EOF while parsing a value at line 1
// column 0" for empty input), exactly as that wording reports it.
//
// Record readers (AccountConfig and friends) are written with json_read.hpp, not against parse().

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace talv::json {

// Keys keep their insertion order, so records are written in declaration order.
using Value = nlohmann::ordered_json;

// Parses one JSON text (files, service replies). Trailing white space is allowed, anything else is not.
Result<Value> parse(std::string_view text);

// No white space at all: command answers, event payloads, page globals.
std::string compact(const Value& value);

// Two-space indent, ": " between key and value, "[]" / "{}" when empty, no final newline: files on disk.
std::string pretty(const Value& value);

// Outside text as an error message quotes it: control characters (U+0000-U+001F, U+007F-U+009F) as
// JSON escapes ("\n", "\u001b"), a backslash doubled, invalid UTF-8 as U+FFFD, and cut after
// quoted_text_limit bytes (between code points) with "…". Messages reach toasts and terminals.
inline constexpr std::size_t quoted_text_limit = 200;
std::string quoted_in_error(std::string_view text);

}  // namespace talv::json
