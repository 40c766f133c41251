/*
 * Turns parsed values, optionally tied to the text they were parsed from, into typed results whose
 * errors use one fixed wording. Scalar readers test the value's type and range. read_elements and
 * read_fields walk arrays and records and call back into the per-element or per-field readers that
 * the header builds. read_text parses a whole text into an Origin on its own stack frame, runs the
 * reader on the root, and only then falls back to the parse's syntax error. Positions come from
 * the document's span table, found by each value's address, so values read through from_value
 * carry none.
 */
#include "core/json_read.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/json_document.hpp"
#include "core/text.hpp"

namespace talv::json {

// Nodes from one text point at this, so it must outlive every Node read from that text.
struct Origin {
  detail::Document doc;
};

namespace {

// The display of a double with a decimal point forced: positional notation with the shortest digits
// that read back the same ("8080.0", "0.0000001", "-0.0").
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // The shortest scientific form is rebuilt in positional notation: 8080.0 gives "8.08e+03",
  // digits "808", exponent 3 and point 4, so "808" plus one zero plus ".0"; 1e-7 gives "1e-07" and
  // point -6, so "0." plus six zeros plus "1".
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Characters that the debug form of a text shows as \u{..}: controls, separators other than the space,
// format characters and private use. (Unassigned code points are shown raw here.)
bool shown_escaped(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0xA0: case 0xAD: case 0x61C: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x2000 && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 ||
         (c >= 0x110BD && c <= 0x110BD) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0001 && c <= 0xE007F);
}

std::string debug_quoted(const std::string& raw) {
  // Values built in code may hold invalid UTF-8; show it the way it will be written. A peer's value
  // is cut as quoted_in_error cuts it: a 2 MB string must not become a 2 MB message.
  std::string s = text::repair_utf8(raw);
  bool cut = false;
  if (s.size() > quoted_text_limit) {
    // Backing up over continuation bytes leaves `end` on a lead byte, so the kept text ends on a
    // whole code point.
    std::size_t end = quoted_text_limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;  // between code points
    s.resize(end);
    cut = true;
  }
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (shown_escaped(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(s, i, len);
        }
    }
    i += len;
  }
  return out + (cut ? "…\"" : "\"");
}

// Spans are keyed by the address of a Value inside the parsed document, so a Node that holds a
// copy, or has no origin, gets nullptr and its errors carry no position.
const detail::Span* span_of(Node n) {
  if (!n.origin) return nullptr;
  const auto it = n.origin->doc.spans.find(&n.value);
  return it == n.origin->doc.spans.end() ? nullptr : &it->second;
}

std::string at(Node n, std::size_t offset) {
  return n.origin ? detail::position_text(n.origin->doc.text, offset) : std::string();
}

// After a scalar; before an array or object (those are reported before they are read).
std::string position_of(Node n) {
  const detail::Span* span = span_of(n);
  if (!span) return {};
  return at(n, n.value.is_structured() ? span->begin : span->end);
}

std::string position_after(Node n) {
  const detail::Span* span = span_of(n);
  return span ? at(n, span->end) : std::string();
}

// The syntax error that cut this container short, if it did.
std::optional<std::string> broken_off(Node n) {
  const detail::Span* span = span_of(n);
  // Only a container cut short by the syntax error has an incomplete span; for it, the parse's own
  // error text is returned.
  if (span && !span->complete) return n.origin->doc.syntax_error;
  return std::nullopt;
}

// Unsigned storage is tested first so that values above the int64 range still compare as uint64_t.
// For u16, 70000 fails the max test and gives "invalid value: integer `70000`, expected u16"; -1
// for u32 fails the i < 0 test the same way; 1.5 or a string gives "invalid type".
template <class Int>
Result<Int> read_integer(Node n, std::string_view name) {
  const Value& v = n.value;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return fail(invalid_value(n, name));
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<Int>) {
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
        return fail(invalid_value(n, name));
    } else {
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<Int>::max())
        return fail(invalid_value(n, name));
    }
    return static_cast<Int>(i);
  }
  return fail(invalid_type(n, name));
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    // Any type that is neither one of the scalars above nor a container is named "unit".
    default: return "unit";
  }
}

std::string invalid_type(Node n, std::string_view expected) {
  return "invalid type: " + describe(n.value) + ", expected " + std::string(expected) + position_of(n);
}

std::string invalid_value(Node n, std::string_view expected) {
  return "invalid value: " + describe(n.value) + ", expected " + std::string(expected) + position_of(n);
}

std::string custom_error(Node n, std::string_view message) { return std::string(message) + position_after(n); }

Result<std::string> read_string(Node n) {
  if (!n.value.is_string()) return fail(invalid_type(n, "a string"));
  return n.value.get<std::string>();
}

Result<bool> read_bool(Node n) {
  if (!n.value.is_boolean()) return fail(invalid_type(n, "a boolean"));
  return n.value.get<bool>();
}

Result<std::uint16_t> read_u16(Node n) { return read_integer<std::uint16_t>(n, "u16"); }
Result<std::int32_t> read_i32(Node n) { return read_integer<std::int32_t>(n, "i32"); }
Result<std::uint32_t> read_u32(Node n) { return read_integer<std::uint32_t>(n, "u32"); }
Result<std::int64_t> read_i64(Node n) { return read_integer<std::int64_t>(n, "i64"); }
Result<std::uint64_t> read_u64(Node n) { return read_integer<std::uint64_t>(n, "u64"); }

Result<double> read_f64(Node n) {
  // Integers pass too and are converted, so 8080 reads as 8080.0.
  if (!n.value.is_number()) return fail(invalid_type(n, "f64"));
  return n.value.get<double>();
}

Result<Value> read_any(Node n) {
  // Without this check, a truncated container would be handed back as if it were complete.
  if (auto broken = broken_off(n)) return fail(std::move(*broken));
  return n.value;
}

std::optional<Node> member(Node n, std::string_view key) {
  if (!n.value.is_object()) return std::nullopt;
  for (auto it = n.value.begin(); it != n.value.end(); ++it) {
    if (it.key() == key) return Node{it.value(), n.origin};
  }
  return std::nullopt;
}

namespace detail {

// Elements are read before the truncation check, so a wrong element met before a syntax error is
// the error reported.
std::optional<std::string> read_elements(Node n, const std::function<std::optional<std::string>(Node)>& each) {
  if (!n.value.is_array()) return invalid_type(n, "a sequence");
  for (const Value& element : n.value) {
    if (auto err = each(Node{element, n.origin})) return err;
  }
  return broken_off(n);
}

std::optional<std::string> read_fields(Node n, std::string_view record, std::span<const FieldInfo> fields,
                                       const std::function<std::optional<std::string>(std::size_t, Node)>& read) {
  const Value& v = n.value;
  if (v.is_object()) {
    // Keys are matched to fields by linear scan. Unknown keys are skipped, and a repeated key is
    // read again, so its later value lands last.
    std::vector<bool> seen(fields.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != it.key()) continue;
        if (auto err = read(i, Node{it.value(), n.origin})) return err;
        seen[i] = true;
        break;
      }
    }
    // Truncation outranks missing fields: keys after the cut were never parsed and would otherwise
    // be reported as missing.
    if (auto broken = broken_off(n)) return broken;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i])
        return "missing field `" + std::string(fields[i].key) + "`" + position_after(n);
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    // Values map to fields by position. With three fields where the second is required, [1] gives
    // "invalid length 1, expected struct <Name> with 3 elements".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < v.size()) {
        if (auto err = read(i, Node{v[i], n.origin})) return err;
        continue;
      }
      if (auto broken = broken_off(n)) return broken;
      if (fields[i].required)
        return "invalid length " + std::to_string(i) + ", expected struct " + std::string(record) + " with " +
               std::to_string(fields.size()) + " elements" + position_after(n);
    }
    // From text, the position is one past the start of the first extra element, clamped to the
    // text's length; without a span, the element count is reported instead.
    if (v.size() > fields.size()) {
      // From text the reader stops after the last field and finds more where `]` should be.
      if (const Span* extra = span_of(Node{v[fields.size()], n.origin}))
        return "trailing characters" + at(n, std::min(n.origin->doc.text.size(), extra->begin + 1));
      return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
    }
    return broken_off(n);
  }
  return invalid_type(n, "struct " + std::string(record));
}

// Nodes passed to `read` are valid only during the call, since `origin` lives on this frame;
// results must be copied out, as from_text does.
std::string read_text(std::string_view text, const std::function<std::optional<std::string>(Node)>& read) {
  Origin origin;
  parse_document(text, origin.doc);
  // No root means the text yielded no value, so only the syntax error is returned.
  if (!origin.doc.has_root) return origin.doc.syntax_error;
  if (auto err = read(Node{origin.doc.root, &origin})) return *err;
  // A reader that succeeded still fails on a later syntax error; an empty string means neither
  // failed, which from_text takes as success.
  return origin.doc.syntax_error;
}

}  // namespace detail
}  // namespace talv::json
