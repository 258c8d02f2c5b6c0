#include "mastering/presets.h"

#include <gtest/gtest.h>

namespace qv7 {
namespace {

TEST(Presets, KeysAreExactAndCaseSensitive) {
  for (std::string_view key : {"club", "stream", "dynamic", "loud"}) {
    EXPECT_TRUE(findPreset(key).has_value()) << key;
  }
  for (std::string_view key : {"Club", "STREAM", " loud", "", "club "}) {
    EXPECT_FALSE(findPreset(key).has_value()) << key;
  }
}

TEST(Presets, OrderListsEveryKeyOnce) {
  ASSERT_EQ(presetOrder.size(), 4u);
  EXPECT_EQ(presetOrder[0], "club");
  EXPECT_EQ(presetOrder[1], "stream");
  EXPECT_EQ(presetOrder[2], "dynamic");
  EXPECT_EQ(presetOrder[3], "loud");
  EXPECT_EQ(presets.size(), 4u);
  for (auto key : presetOrder) EXPECT_TRUE(findPreset(key).has_value());
}

TEST(Presets, TableValues) {
  const Preset club = *findPreset("club");
  EXPECT_EQ(club.Label, "CLUB");
  EXPECT_EQ(club.LUFS, -9);
  EXPECT_EQ(club.Ceiling, -1);
  EXPECT_EQ(club.Clip, 1.5);
  EXPECT_EQ(club.Drive, 0.45);
  EXPECT_EQ(club.Glue, 0.55);
  const Preset dynamic = *findPreset("dynamic");
  EXPECT_EQ(dynamic.Label, "DIN\u00c1MICO");
  const Preset loud = *findPreset("loud");
  EXPECT_EQ(loud.Label, "LOUD / DJ");
  EXPECT_EQ(loud.Ceiling, -0.8);
  EXPECT_EQ(loud.Air, 1.2);
  // Only club and loud clip; only loud has a ceiling other than -1 dBTP.
  for (auto key : presetOrder) {
    const Preset p = *findPreset(key);
    EXPECT_EQ(p.Clip > 0, key == "club" || key == "loud") << key;
    EXPECT_EQ(p.Ceiling != -1, key == "loud") << key;
  }
}

}  // namespace
}  // namespace qv7
