/*
 * Turns a tree of Json values into compact text and hands it to an HTTP response. encodeInto walks
 * the tree depth first and appends every piece to one output string; text passes through
 * encodeString and doubles through jsonNumber. asciiJSON makes a second pass over the finished
 * text, while the toJson overloads build trees from the service's own structs. No call leaves
 * state behind for the next.
 */
#include "service/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "text/unicode_text.h"

namespace qv7 {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

void encodeString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const UTF8Char c = decodeUTF8(s, i);
    if (c.cp < 0) {
      appendEscape(out, 0xFFFD);
      // Steps over one byte only, so decoding resumes at the very next byte and a valid character
      // after a broken one is kept.
      ++i;
      continue;
    }
    const auto cp = static_cast<std::uint32_t>(c.cp);
    const std::size_t len = c.len;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // Kept out of the text so that it is safe inside HTML and script.
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        appendEscape(out, cp);
        break;
      default:
        if (cp < 0x20) {
          appendEscape(out, cp);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
}

}  // namespace

std::string jsonNumber(double x) {
  if (!std::isfinite(x)) return "null";
  // The shortest round-trip digits, always in scientific form, then laid out by hand.
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, so the buffer always
  // suffices.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // atoi accepts the sign and the padding zero of the exponent: "-07" gives -7. It needs a
  // terminated string, hence the copy.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const double mag = std::fabs(x);
  // Zero is below 1e-6 but must stay in plain form: its digits "0" and exponent 0 give "0", or
  // "-0" for negative zero.
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
  }
  // Plain form: the point sits after digit number exponent + 1.
  const int point = exponent + 1;
  const int n = static_cast<int>(digits.size());
  std::string out = sign;
  // Three layouts by where the point falls. 1.5e-04 has digits "15" and point -3, giving 0.00015;
  // 1.5e+03 has point 4 and is padded to 1500; 1.25e+01 has point 2 inside "125", giving 12.5.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Keys are not checked for duplicates: a repeated one is written twice.
Json Json::record(Fields fields) {
  Json j;
  j.v_ = Object{std::move(fields)};
  return j;
}

Json Json::map(const std::map<std::string, Json>& entries) {
  // std::string compares by unsigned bytes, so the map is already in byte order.
  Fields fields(entries.begin(), entries.end());
  return record(std::move(fields));
}

void encodeInto(std::string& out, const Json& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += jsonNumber(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          encodeString(out, v);
        } else if constexpr (std::is_same_v<T, Json::Array>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            encodeInto(out, v[i]);
          }
          out += ']';
        } else {
          // Only Object is left for this last branch; a new alternative in the variant needs a
          // branch of its own before it.
          out += '{';
          for (std::size_t i = 0; i < v.fields.size(); ++i) {
            if (i) out += ',';
            encodeString(out, v.fields[i].first);
            out += ':';
            encodeInto(out, v.fields[i].second);
          }
          out += '}';
        }
      },
      value.v_);
}

std::string encodeJSON(const Json& value) {
  std::string out;
  encodeInto(out, value);
  return out;
}

void jsonOut(Response& response, int status, const Json& value) {
  response.set("Content-Type", "application/json; charset=utf-8");
  response.sendStatus(status);
  response.write(encodeJSON(value) + "\n");
}

// Can work on the encoded text because characters beyond ASCII occur only inside its strings,
// where an escape means the same.
std::string asciiJSON(const Json& value) {
  const std::string text = encodeJSON(value);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const UTF8Char c = decodeUTF8(text, i);
    // An invalid byte cannot occur: the encoder wrote such bytes as escapes.
    const std::uint32_t cp = c.cp < 0 ? 0xFFFD : static_cast<std::uint32_t>(c.cp);
    const std::size_t len = c.len;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
      appendEscape(out, cp);
    } else {
      const std::uint32_t v = cp - 0x10000;
      appendEscape(out, 0xD800 + (v >> 10));
      appendEscape(out, 0xDC00 + (v & 0x3FF));
    }
    i += len;
  }
  return out;
}

// The order of this list is the order in the output.
Json toJson(const Report& r) {
  return Json::record({
      {"engine", r.Engine},
      {"preset", r.Preset},
      {"sampleRate", r.SampleRate},
      {"seconds", r.Seconds},
      {"lufsIn", r.LUFSIn},
      {"truePeakIn", r.TruePeakIn},
      {"lufs", r.LUFS},
      {"truePeak", r.TruePeak},
      {"glueMaxDb", r.GlueMaxDB},
      {"limiterMaxDb", r.LimiterMaxDB},
      {"processSeconds", r.ProcessSeconds},
  });
}

Json toJson(const actLine& line) { return Json::record({{"t", line.T}, {"msg", line.Msg}}); }

}  // namespace qv7
