/*
 * Implements the strict JSON reader as one recursive-descent Parser that is used two ways. parse
 * keeps only the tree or the first error, while parse_document also keeps a tree that broke off
 * and a byte span for each value. Spans are pushed in pre-order: containers reserve theirs on
 * opening, scalars push theirs once read. index_spans then walks the tree in the same order to key
 * each span by the value's address. quoted_in_error escapes outside text for messages, and compact
 * and pretty are the two writers.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/json_document.hpp"
#include "core/text.hpp"

namespace talv::json {
namespace detail {

std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

namespace {

constexpr int kMaxDepth = 128;  // the 128th nested array or object fails

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive descent with the error sites of the wording we follow: `error` reports the current offset (what was consumed),
// `peek_error` the offset just past the byte looked at.
using Members = std::vector<std::pair<const std::string, Value>>;
// Ensures that the cast in object(), from ordered_json's object type to this vector of pairs, goes
// to a real base class.
static_assert(std::is_base_of_v<Members, Value::object_t>);

// State of one pass: s is the whole text, i the next byte to read, err the first formatted error.
// Every method returns false right after setting err, and callers return at once, so at most one
// error is recorded.
struct Parser {
  std::string_view s;
  std::size_t i = 0;
  int remaining_depth = kMaxDepth;
  std::vector<Span> spans;  // pre-order, one per value kept in the tree
  std::string err;

  bool fail_at(std::size_t offset, std::string_view message) {
    err = std::string(message) + position_text(s, offset);
    return false;
  }
  bool error(std::string_view message) { return fail_at(i, message); }
  // Points one byte further, so the column includes the byte just looked at; clamped to the end of
  // the text.
  bool peek_error(std::string_view message) { return fail_at(std::min(s.size(), i + 1), message); }

  // Gives the byte as 0-255, or -1 at the end, so the end can never be mistaken for a real byte.
  int peek() const { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; }
  int skip_white_space() {
    while (i < s.size()) {
      const char c = s[i];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i;
    }
    return peek();
  }

  // Called after the first letter is consumed. i moves past each compared byte, so a mismatch
  // reports the offset just after the wrong byte.
  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (i >= s.size()) return error("EOF while parsing a value");
      if (s[i++] != expected) return error("expected ident");
    }
    return true;
  }

  // With fewer than four bytes left, i jumps to the end so the EOF error points there. On a bad
  // digit, i moves past all four so the error offset lies after the escape.
  bool hex_escape(std::uint32_t& out) {
    if (s.size() - i < 4) {
      i = s.size();
      return error("EOF while parsing a string");
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(static_cast<unsigned char>(s[i + k]));
      if (h < 0) {
        i += 4;
        return error("invalid escape");
      }
      out = out * 16 + static_cast<std::uint32_t>(h);
    }
    i += 4;
    return true;
  }

  bool unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (!hex_escape(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      text::append_utf8(out, n);
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      if (i >= s.size()) return error("EOF while parsing a string");
      if (s[i++] != expected) return error("unexpected end of hex escape");
    }
    std::uint32_t n2 = 0;
    if (!hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
    text::append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  bool escape(std::string& out) {
    if (i >= s.size()) return error("EOF while parsing a string");
    switch (s[i++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return unicode_escape(out);
      default: return error("invalid escape");
    }
  }

  // After the opening quote.
  bool string(std::string& out) {
    // Plain bytes are copied in runs between escapes, and start marks where the current run began.
    // UTF-8 validity is checked once on the whole decoded string at the closing quote, so that
    // error's offset is just past the quote.
    std::size_t start = i;
    for (;;) {
      while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
      }
      if (i >= s.size()) return error("EOF while parsing a string");
      const char c = s[i];
      if (c == '"') {
        out.append(s.substr(start, i - start));
        ++i;
        if (!text::is_valid_utf8(out)) return error("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        out.append(s.substr(start, i - start));
        ++i;
        if (!escape(out)) return false;
        start = i;
        continue;
      }
      // Raw bytes below 0x20 are refused. i is advanced first, so the column includes that byte.
      ++i;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // Scans the number grammar itself and keeps only what decides the result: the integer
  // significand (up to u64), whether any digit is non-zero, the count of integer digits, the zeros
  // after the point, and the exponent. from_chars then converts the whole scanned text when a
  // double is needed.
  bool number(Value& out) {
    const std::size_t start = i;
    const bool negative = s[i] == '-';
    if (negative) ++i;
    if (i >= s.size()) return error("EOF while parsing a value");
    const char first = s[i++];
    std::uint64_t significand = 0;
    bool overflowed = false;  // more integer digits than a u64 holds: the number becomes a double
    bool nonzero = false;
    long long int_digits = 0;      // integer digits from the first non-zero one
    long long leading_zeros = 0;   // zeros after the point before the first non-zero digit
    // A leading zero must stand alone: "01" fails, while "0" and "0.5" pass.
    if (first == '0') {
      if (is_digit(peek())) return peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      nonzero = true;
      int_digits = 1;
      while (is_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(s[i] - '0');
        // significand*10+digit overflows exactly when significand > (max-digit)/10.
        // 18446744073709551615 still fits; one more digit sets overflowed, and later digits are
        // only counted, not added.
        if (!overflowed && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflowed = true;
        if (!overflowed) significand = significand * 10 + digit;
        ++int_digits;
        ++i;
      }
    } else {
      return error("invalid number");
    }
    bool is_float = overflowed;
    if (peek() == '.') {
      is_float = true;
      ++i;
      const std::size_t digits_start = i;
      while (is_digit(peek())) {
        if (s[i] != '0') nonzero = true;
        if (!nonzero) ++leading_zeros;
        ++i;
      }
      // A point with no digit after it fails; at the end of input the EOF wording is used.
      if (i == digits_start) return i < s.size() ? peek_error("invalid number") : peek_error("EOF while parsing a value");
    }
    long long exponent = 0;
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++i;
      bool positive_exponent = true;
      if (peek() == '+') {
        ++i;
      } else if (peek() == '-') {
        positive_exponent = false;
        ++i;
      }
      if (i >= s.size()) return error("EOF while parsing a value");
      const char e0 = s[i++];
      if (!is_digit(e0)) return error("invalid number");
      exponent = e0 - '0';
      bool exponent_overflow = false;
      while (is_digit(peek())) {
        const int digit = s[i++] - '0';
        // Exponent digits build up to INT32_MAX. Beyond that, a positive exponent on a non-zero
        // number fails at once. A negative one, or any exponent on an all-zero number, gives zero
        // with the input's sign without calling from_chars.
        if (!exponent_overflow && exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
          if (nonzero && positive_exponent) return error("number out of range");
          exponent_overflow = true;
        }
        if (!exponent_overflow) exponent = exponent * 10 + digit;
      }
      if (exponent_overflow) {
        out = negative ? -0.0 : 0.0;
        return true;
      }
      if (!positive_exponent) exponent = -exponent;
    }
    // Only numbers with no fraction, no exponent and no overflow get here. Non-negative values
    // stay u64. Negatives down to -2^63 become int64 by unsigned negation: for -5, 0-5 wraps to
    // 2^64-5, which converts to -5.
    if (!is_float) {
      if (!negative) {
        out = significand;
        return true;
      }
      if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
        out = static_cast<std::int64_t>(0 - significand);  // wraps to INT64_MIN for 2^63
        return true;
      }
      // "-0" and negatives below INT64_MIN are doubles, as the wording we follow reads them.
    }
    double d = 0;
    const auto result = std::from_chars(s.data() + start, s.data() + i, d);
    // from_chars reports out of range for both overflow and underflow, so magnitude estimates the
    // decimal position of the first non-zero digit to tell them apart. 1e400 gives 1+400 = 401 and
    // fails; 0.001e-400 gives -2-400 = -402 and becomes 0.0.
    if (result.ec == std::errc::result_out_of_range) {
      // Too large or too small; only too large is an error.
      const long long magnitude = (int_digits > 0 ? int_digits : -leading_zeros) + exponent;
      if (nonzero && magnitude > 0) return error("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc()) {
      return error("invalid number");
    }
    out = d;
    return true;
  }

  // Parses one value into `out` (a null placed by the caller). On failure `out` stays null unless an
  // array or object had begun; such a partial container stays in the tree with an incomplete span.
  bool value(Value& out) {
    const int c = skip_white_space();
    if (c < 0) return peek_error("EOF while parsing a value");
    const std::size_t begin = i;
    switch (c) {
      case 'n':
        ++i;
        if (!ident("ull")) return false;
        break;
      case 't':
        ++i;
        if (!ident("rue")) return false;
        out = true;
        break;
      case 'f':
        ++i;
        if (!ident("alse")) return false;
        out = false;
        break;
      case '"': {
        ++i;
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        break;
      }
      case '[':
      case '{':
        // Depth is taken before descending and given back afterwards, on success or failure alike,
        // so it counts only the current nesting.
        if (--remaining_depth == 0) return peek_error("recursion limit exceeded");
        {
          const bool ok = c == '[' ? array(out) : object(out);
          ++remaining_depth;
          return ok;
        }
      default:
        if (c == '-' || is_digit(c)) {
          if (!number(out)) return false;
          break;
        }
        return peek_error("expected value");
    }
    // A scalar's span is pushed after it is read, beginning at its first byte. A container has
    // already recorded its own span on entry, which keeps the list in pre-order.
    spans.push_back({begin, i, true});
    return true;
  }

  bool array(Value& out) {
    const std::size_t index = spans.size();
    // The span is reserved at the opening bracket as incomplete and ending at the text's end. Only
    // the closing bracket finishes it, so an array that broke off keeps this span.
    spans.push_back({i, s.size(), false});
    out = Value::array();
    ++i;
    bool first = true;
    for (;;) {
      int c = skip_white_space();
      if (c == ']') {
        ++i;
        spans[index].end = i;
        spans[index].complete = true;
        return true;
      }
      // The first element needs no comma; after it, only ',' or ']' may follow, and a comma
      // directly before ']' is a trailing-comma error.
      if (c == ',' && !first) {
        ++i;
        c = skip_white_space();
      } else if (c < 0) {
        return peek_error("EOF while parsing a list");
      } else if (first) {
        first = false;
      } else {
        return peek_error("expected `,` or `]`");
      }
      if (c == ']') return peek_error("trailing comma");
      if (c < 0) return peek_error("EOF while parsing a value");
      // The slot is added before parsing so a nested container is filled in place. On failure a
      // scalar slot is removed, but a started container stays, matching the span it already
      // recorded.
      out.push_back(nullptr);
      Value& slot = out.back();
      if (!value(slot)) {
        if (!slot.is_structured()) out.erase(out.size() - 1);
        return false;
      }
    }
  }

  bool object(Value& out) {
    const std::size_t index = spans.size();
    spans.push_back({i, s.size(), false});
    out = Value::object();
    ++i;
    // Holds every key seen in this object, so a repeated key fails before its value is read. The
    // error is reported after skipping white space, at the next token.
    std::unordered_set<std::string> keys;
    bool first = true;
    for (;;) {
      int c = skip_white_space();
      if (c == '}') {
        ++i;
        spans[index].end = i;
        spans[index].complete = true;
        return true;
      }
      if (c == ',' && !first) {
        ++i;
        c = skip_white_space();
      } else if (c < 0) {
        return peek_error("EOF while parsing an object");
      } else if (first) {
        first = false;
      } else {
        return peek_error("expected `,` or `}`");
      }
      if (c == '}') return peek_error("trailing comma");
      if (c < 0) return peek_error("EOF while parsing a value");
      if (c != '"') return peek_error("key must be a string");
      ++i;
      std::string key;
      if (!string(key)) return false;
      if (!keys.insert(key).second) {
        skip_white_space();
        return error("duplicate field `" + quoted_in_error(key) + "`");
      }
      c = skip_white_space();
      if (c != ':') return c < 0 ? peek_error("EOF while parsing an object") : peek_error("expected `:`");
      ++i;
      // Append directly: the keys are known to be new, and ordered_map's own insert scans every key.
      auto& members = static_cast<Members&>(out.get_ref<Value::object_t&>());
      members.emplace_back(std::move(key), nullptr);
      Value& slot = members.back().second;
      if (!value(slot)) {
        if (!slot.is_structured()) members.pop_back();
        return false;
      }
    }
  }

  bool document(Value& root) {
    if (!value(root)) return false;
    // After the root only white space may remain; peek_error points at the first other byte.
    if (skip_white_space() >= 0) return peek_error("trailing characters");
    return true;
  }
};

// Walks the tree in the same pre-order in which the parser pushed spans, so spans[next] belongs to
// v. The bound check stops the walk if the list is shorter than the tree.
void index_spans(const Value& v, const std::vector<Span>& spans, std::size_t& next,
                 std::unordered_map<const Value*, Span>& out) {
  if (next >= spans.size()) return;
  out.emplace(&v, spans[next++]);
  if (v.is_structured()) {
    for (const auto& child : v) index_spans(child, spans, next, out);
  }
}

}  // namespace

// The root counts as present when parsing succeeded or when a container had begun before the
// error. A failed scalar root leaves has_root false and no spans. doc.text views the caller's
// text, which must outlive doc.
void parse_document(std::string_view text, Document& doc) {
  doc.text = text;
  Parser p;
  p.s = text;
  const bool ok = p.document(doc.root);
  doc.has_root = ok || doc.root.is_structured();
  if (!ok) doc.syntax_error = std::move(p.err);
  std::size_t next = 0;
  if (doc.has_root) index_spans(doc.root, p.spans, next, doc.spans);
}

}  // namespace detail

// Same parser; the spans it collects are dropped, and any error discards the partial tree.
Result<Value> parse(std::string_view text) {
  detail::Parser p;
  p.s = text;
  Value root;
  if (!p.document(root)) return fail(std::move(p.err));
  return root;
}

// Invalid UTF-8 is repaired first, so the cut and the two-byte check below see well-formed text.
// The cut backs up over continuation bytes (10xxxxxx) to a code point start. The limit counts
// bytes before escaping, so the output can be longer. U+0080-U+009F are encoded as C2 80 to C2 9F,
// hence the check on 0xC2.
std::string quoted_in_error(std::string_view raw) {
  const std::string s = text::repair_utf8(raw);
  std::string_view kept = s;
  if (kept.size() > quoted_text_limit) {
    std::size_t cut = quoted_text_limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // between code points
    kept = kept.substr(0, cut);
  }
  std::string out;
  out.reserve(kept.size() + 8);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto c = static_cast<unsigned char>(kept[i]);
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < kept.size() && static_cast<unsigned char>(kept[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(kept[++i]);  // U+0080-U+009F
    }
    switch (control) {
      case 0x100:
        if (kept[i] == '\\') out += '\\';
        out += kept[i];
        break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", control);
        out += buf;
      }
    }
  }
  // The ellipsis is added only when the text was cut.
  if (kept.size() < s.size()) out += "…";
  return out;
}

// An indent of -1 writes no newlines or spaces. ensure_ascii false keeps UTF-8 as it is, and
// replace writes invalid UTF-8 in strings as U+FFFD instead of throwing.
std::string compact(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::string pretty(const Value& value) { return value.dump(2, ' ', false, Value::error_handler_t::replace); }

}  // namespace talv::json
