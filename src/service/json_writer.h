// The service's JSON: compact, map keys in ascending byte order, record fields in their
// declared order, <>& and U+2028/U+2029 escaped, invalid UTF-8 bytes as U+FFFD, numbers in
// their shortest round-trip form.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mastering/pipeline.h"
#include "service/activity_log.h"
#include "service/http_message.h"

namespace qv7 {

class Json {
 public:
  using Array = std::vector<Json>;
  using Fields = std::vector<std::pair<std::string, Json>>;

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : v_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Json(I i) : v_(static_cast<std::int64_t>(i)) {}
  Json(double d) : v_(d) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(Array a) : v_(std::move(a)) {}

  // An object whose fields are written in the order given.
  static Json record(Fields fields);
  // An object whose keys are written in ascending byte order.
  static Json map(const std::map<std::string, Json>& entries);

 private:
  struct Object {
    Fields fields;
  };
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object> v_;

  friend void encodeInto(std::string& out, const Json& value);
};

// The JSON text of `value`, without a trailing newline.
std::string encodeJSON(const Json& value);

// Sets "Content-Type" to JSON, sends `status` and writes the text of `value` and a newline.
void jsonOut(Response& response, int status, const Json& value);

// The JSON text of `value` with every character from U+0080 up written as a \u escape
// (surrogate pairs above U+FFFF): pure ASCII, fit for a header value.
std::string asciiJSON(const Json& value);

// The shortest decimal that reads back as `x`; exponent form (1e+21, 1.5e-7) only outside
// 1e-6 <= |x| < 1e21. Non-finite values, which JSON cannot hold, become null.
std::string jsonNumber(double x);

Json toJson(const Report& report);
Json toJson(const actLine& line);

}  // namespace qv7
