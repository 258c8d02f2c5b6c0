#include "app/preset_label.h"

#include <gtest/gtest.h>

#include <string>

namespace qv7 {
namespace {

TEST(PresetMenuLabel, NamesThePresetsAsTheMenuDoesAndOtherKeysAsTyped) {
  const struct {
    std::string key, label;
  } cases[] = {
      {"club", "CLUB"},
      {"stream", "STREAMING"},
      {"dynamic", "DIN\u00c1MICO"},
      {"loud", "LOUD"},
      // Not one of the four (the table is case-sensitive): upper-cased as typed.
      {"Loud", "LOUD"},
      {"Stream", "STREAM"},
      {"--background", "--BACKGROUND"},
      {"din\u00e1mico", "DIN\u00c1MICO"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(presetMenuLabel(c.key), c.label) << c.key;
}

}  // namespace
}  // namespace qv7
