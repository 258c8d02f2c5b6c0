/*
 * Matches header names without regard to ASCII case for lookup and replacement, and gathers an
 * answer's status and body in memory.
 */
#include "service/http_message.h"

#include <algorithm>

namespace qv7 {
namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The pointer leads into `headers`, so a later `set` on the same answer can leave it dangling.
const std::string* find(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (sameHeaderName(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace

bool sameHeaderName(std::string_view a, std::string_view b) {
  // Sizes are compared first because `std::equal` reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerASCII(x) == lowerASCII(y);
         });
}

const std::string* Request::header(std::string_view name) const { return find(headers, name); }

const std::string* Response::header(std::string_view name) const { return find(headers, name); }

void Response::set(std::string_view name, std::string value) {
  // A replaced header moves to the end of the order.
  std::erase_if(headers, [&](const Header& h) { return sameHeaderName(h.name, name); });
  headers.push_back(Header{std::string(name), std::move(value)});
}

void Response::sendStatus(int code) {
  if (status == 0) status = code;
}

void Response::write(std::string_view bytes) {
  // Counts only while `status` is 0: after `sendStatus(404)` the answer stays 404.
  sendStatus(200);
  body.insert(body.end(), bytes.begin(), bytes.end());
}

}  // namespace qv7
