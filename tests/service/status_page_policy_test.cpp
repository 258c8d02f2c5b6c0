// The status page's content security policy names its inline style and script by their
// SHA-256; a wrong digest would leave the page without either in the browser.
#include "service/status_page_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "service/sha256.h"
#include "service/status_page.h"

namespace qv7 {
namespace {

std::string digest64(std::string_view text) {
  const auto d = sha256(text);
  return base64(d.data(), d.size());
}

TEST(StatusPagePolicy, DigestsAreSHA256InBase64) {
  const struct {
    std::string in, digest;
  } cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      // Two blocks: the padding spills into a second one.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
  };
  for (const auto& c : cases) EXPECT_EQ(digest64(c.in), c.digest) << c.in;
  EXPECT_EQ(base64(reinterpret_cast<const std::uint8_t*>("ab"), 2), "YWI=");
  EXPECT_EQ(base64(reinterpret_cast<const std::uint8_t*>("a"), 1), "YQ==");
}

TEST(StatusPagePolicy, NamesTheInlineBlocksAndNothingElse) {
  const std::string policy = pagePolicy("<html><style>p{}</style><script>go();</script></html>");
  EXPECT_EQ(policy, "default-src 'none'; style-src 'sha256-" + digest64("p{}") +
                        "'; script-src 'sha256-" + digest64("go();") +
                        "'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                        "frame-ancestors 'none'");
  const std::string& page = statusPagePolicy();
  const std::string_view html = pageHTML;
  const std::size_t from = html.find("<script>") + 8;
  const std::string script(html.substr(from, html.find("</script>") - from));
  EXPECT_NE(page.find("script-src 'sha256-" + digest64(script) + "'"), std::string::npos) << page;
}

}  // namespace
}  // namespace qv7
