// Percent-decoding of the request target: the path for routing and the query parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv7 {

struct Target {
  std::string path;   // decoded, without the query
  std::string query;  // raw, after the "?"
};

// Splits a request target into its decoded path and raw query. An absolute-form target
// ("http://host/path") yields its path. A path with a malformed escape is kept undecoded;
// it then names no endpoint.
Target splitTarget(std::string_view target);

// %XX escapes decoded; with `plusIsSpace` (query text) '+' becomes a blank. Nothing for a
// "%" not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);

// The first value of the query parameter `name`, or the empty string when absent.
// Parameters are separated by "&"; a pair holding ";" or a malformed escape is skipped.
std::string queryValue(std::string_view query, std::string_view name);

}  // namespace qv7
