/*
 * Pins the preset table and the settings derived from it, so that an edit to one number shows up
 * as a failure here. Lookup is checked first, then selected fields, and last the values that the
 * fields lead to in the limiter, clipper, glue and tape shaper.
 */
#include "mastering/presets.h"

#include <gtest/gtest.h>

#include "mastering/analog_stage.h"
#include "mastering/pipeline_steps.h"

namespace qv7 {
namespace {

// Nothing is trimmed or case-folded; master() relies on such a miss to fall back to club.
TEST(Presets, KeysAreExactAndCaseSensitive) {
  for (std::string_view key : {"club", "stream", "dynamic", "loud"}) {
    EXPECT_TRUE(findPreset(key).has_value()) << key;
  }
  for (std::string_view key : {"Club", "STREAM", " loud", "", "club "}) {
    EXPECT_FALSE(findPreset(key).has_value()) << key;
  }
}

// Four different keys, all found, against a table of four entries: no preset is left out of the
// order.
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

// Club's Glue of 0.55, for example, gives an offset of 3 * 0.55 + 2 = 3.65 and a ratio of 1.6 +
// 1.6 * 0.55 = 2.48. These two formulas are written out below, whereas clipThreshold and
// tapeShaper are called.
TEST(Presets, OperatingPointsOfEveryStage) {
  const struct {
    const char* key;
    double limiterCeiling, clipThreshold, glueOffset, glueRatio, shaperK, shaperBias;
  } cases[] = {
      {"club", -1.1, 0.8474, 3.65, 2.48, 2.17, 0.036},
      {"stream", -1.1, 0, 3.2, 2.24, 1.78, 0.024},
      {"dynamic", -1.1, 0, 2.75, 2.0, 1.52, 0.016},
      {"loud", -0.9, 0.9729, 3.95, 2.64, 2.56, 0.048},
  };
  for (const auto& c : cases) {
    const Preset p = *findPreset(c.key);
    SCOPED_TRACE(c.key);
    EXPECT_NEAR(p.Ceiling - 0.1, c.limiterCeiling, 1e-12);
    // A threshold of 0 in the cases marks a preset without a clipper, for which only Clip is
    // checked.
    if (c.clipThreshold > 0) {
      EXPECT_NEAR(clipThreshold(p), c.clipThreshold, 5e-5);
    } else {
      EXPECT_LE(p.Clip, 0);
    }
    EXPECT_NEAR(3 * p.Glue + 2, c.glueOffset, 1e-12);
    EXPECT_NEAR(1.6 + 1.6 * p.Glue, c.glueRatio, 1e-12);
    const TapeShaper shaper = tapeShaper(p.Drive);
    EXPECT_NEAR(shaper.k, c.shaperK, 1e-12);
    EXPECT_NEAR(shaper.bias, c.shaperBias, 1e-12);
  }
}

}  // namespace
}  // namespace qv7
