#pragma once
// Internal to core: the position-keeping parse behind json::parse and json::from_text.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"

namespace talv::json::detail {

// Byte offsets of one value in the text: [begin, end). `complete` is false for an array or object
// that the text broke off inside (the syntax error stands at its end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool complete = true;
};

// What a text parsed to. On a syntax error the values read before it are kept, so a record reader
// still reports a wrong field that came earlier in the text, as a streaming reader would.
struct Document {
  std::string_view text;
  Value root;
  bool has_root = false;
  std::string syntax_error;  // formatted, with position; empty when the whole text is valid
  std::unordered_map<const Value*, Span> spans;
};

// Fills `doc` in place: the span table is keyed by the addresses of the values inside doc.root,
// so the document must not be moved afterwards.
void parse_document(std::string_view text, Document& doc);

// " at line L column C" for a byte offset, counted the way json.hpp describes.
std::string position_text(std::string_view text, std::size_t offset);

}  // namespace talv::json::detail
