/*
 * Builds the policy text by cutting the first style and script block out of a document, hashing
 * each and joining the results to fixed directives. A block that is not found turns into 'none'.
 * The embedded page's policy is built on first use and kept.
 */
#include "service/status_page_policy.h"

#include "service/sha256.h"
#include "service/status_page.h"

namespace qv7 {
namespace {

// "'sha256-...'" for the text between `open` and the next `close`; empty when absent.
std::string blockHash(std::string_view document, std::string_view open, std::string_view close) {
  const std::size_t start = document.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = document.find(close, from);
  if (end == std::string_view::npos) return {};
  // The browser hashes the exact text between the tags, so line breaks and blanks count; trimming
  // here would make it refuse the block.
  const auto digest = sha256(document.substr(from, end - from));
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

}  // namespace

std::string pagePolicy(std::string_view document) {
  const std::string style = blockHash(document, "<style>", "</style>");
  const std::string script = blockHash(document, "<script>", "</script>");
  return "default-src 'none'; style-src " + (style.empty() ? "'none'" : style) + "; script-src " +
         (script.empty() ? "'none'" : script) +
         "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

const std::string& statusPagePolicy() {
  static const std::string policy = pagePolicy(pageHTML);
  return policy;
}

}  // namespace qv7
