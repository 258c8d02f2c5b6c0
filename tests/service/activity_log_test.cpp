#include "service/activity_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qv7 {
namespace {

// The list is process-wide: each test first fills it with entries of its own.
void fill(const std::string& tag, int count) {
  for (int i = 0; i < count; ++i) note(tag + " " + std::to_string(i));
}

TEST(ActivityLog, KeepsTheNewestFortyOldestFirst) {
  fill("uno", 40);
  ASSERT_EQ(recent().size(), 40u);
  EXPECT_EQ(recent().front().Msg, "uno 0");
  note("uno 40");  // the 41st pushes out the first
  auto lines = recent();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front().Msg, "uno 1");
  EXPECT_EQ(lines.back().Msg, "uno 40");
  fill("dos", 95);
  lines = recent();
  ASSERT_EQ(lines.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(lines[i].Msg, "dos " + std::to_string(55 + i));
}

TEST(ActivityLog, CleansMarkersAndWhiteSpace) {
  const struct {
    std::string in, kept;
  } cases[] = {
      {"  > Masterizando 3.0 s \u00b7 48000 Hz \u00b7 CLUB ...",
       "Masterizando 3.0 s \u00b7 48000 Hz \u00b7 CLUB ..."},
      {"  x Error: procesado no finito", "Error: procesado no finito"},
      {"  OK WAV 24 listo \u00b7 -9.00 LUFS \u00b7 -1.00 dBTP \u00b7 0.4 s",
       "OK WAV 24 listo \u00b7 -9.00 LUFS \u00b7 -1.00 dBTP \u00b7 0.4 s"},
      {"  Apagando...", "Apagando..."},
      {"xfade", "fade"},                             // a leading x counts as a marker
      {"\u00b7x!>\u00b7 mezcla", "mezcla"},          // any run of markers, in any order
      {"> a > b x \u00b7 !  ", "a > b x \u00b7 !"},  // markers inside and at the end stay
      {"\u00a0\u3000hola\u0085", "hola"},            // Unicode White_Space at both ends
      {"\t\r\n> \u00a0 listo", "listo"},             // blanks between the markers go too
      {"X marca", "X marca"},                        // only the lower-case x
      {"\u00b8 otro", "\u00b8 otro"},                // a neighbour of the middle dot stays
      {">\u00b7", ""},
      {" !x\u00b7> ", ""},
      {"> \u00b7", "\u00b7"},  // one run of markers: a blank ends it
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanLogMessage(c.in), c.kept) << c.in;
}

TEST(ActivityLog, RecordsTheCleanedTextWithItsTime) {
  fill("tres", 40);
  note("  > Masterizando algo");
  note(">\u00b7");  // only markers: not recorded
  note(" \u00a0 ");
  const auto lines = recent();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.back().Msg, "Masterizando algo");
  EXPECT_EQ(lines[38].Msg, "tres 39");
  const std::string& t = lines.back().T;
  ASSERT_EQ(t.size(), 8u) << t;
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_TRUE(isdigit(t[i])) << t;
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
  EXPECT_LE(std::stoi(t.substr(0, 2)), 23);
  EXPECT_LE(std::stoi(t.substr(3, 2)), 59);
}

TEST(ActivityLog, RecentIsACopy) {
  fill("cuatro", 40);
  const auto before = recent();
  note("cinco");
  EXPECT_EQ(before.back().Msg, "cuatro 39");
  EXPECT_EQ(recent().back().Msg, "cinco");
}

TEST(ActivityLog, LogfPrintsTheWholeLineAndRecordsTheCleanedOne) {
  fill("seis", 40);
  testing::internal::CaptureStdout();
  logf("  > Masterizando %.1f s \u00b7 %d Hz \u00b7 %s ...", 2.25, 44100, "STREAM");
  logf("  >\u00b7 ");
  ASSERT_TRUE(logOutputDrained(std::chrono::seconds(10)));  // written by a thread of its own
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  > Masterizando 2.2 s \u00b7 44100 Hz \u00b7 STREAM ...\n  >\u00b7 \n");
  const auto lines = recent();
  EXPECT_EQ(lines.back().Msg, "Masterizando 2.2 s \u00b7 44100 Hz \u00b7 STREAM ...");
  EXPECT_EQ(lines[38].Msg, "seis 39");
}

// What could forge a line, steer a terminal or turn the page's text around is written out:
// C0 and C1 controls, DEL, bidirectional controls, line separators and bytes that are not
// UTF-8. Everything else, blanks and non-ASCII letters included, stays as it is.
TEST(ActivityLog, ControlCharactersAreWrittenOutVisibly) {
  const struct {
    std::string in, shown;
  } cases[] = {
      {"ok \u00e1 \u00b7 \U0001F3B5", "ok \u00e1 \u00b7 \U0001F3B5"},
      {"a\r\n  OK falso", "a\\x0d\\x0a  OK falso"},
      {"\x1b[31mrojo\x1b[0m", "\\x1b[31mrojo\\x1b[0m"},
      {std::string("nul\0", 4) + "\t\x7f", "nul\\x00\\x09\\x7f"},
      {"c1 \u0085 \u009b", "c1 \\u0085 \\u009b"},
      {"\u202eabc\u202c \u2066x\u2069 \u200e\u200f\u061c",
       "\\u202eabc\\u202c \\u2066x\\u2069 \\u200e\\u200f\\u061c"},
      {"l\u2028p\u2029", "l\\u2028p\\u2029"},
      {"\xff\xc3(", "\\xff\\xc3("},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleLogText(c.in), c.shown) << c.in;
}

TEST(ActivityLog, TextIsCutByCharactersAndByBytesNeverInsideOne) {
  EXPECT_EQ(cutText("abc", 3, 3), "abc");
  EXPECT_EQ(cutText("abcd", 3, 100), "abc\u2026");
  EXPECT_EQ(cutText("\u00e1\u00e1\u00e1", 10, 5), "\u00e1\u00e1\u2026");
  EXPECT_EQ(cutText("\U0001F3B5\U0001F3B5", 10, 7), "\U0001F3B5\u2026");
  EXPECT_EQ(cutText(std::string(10, '\x80'), 4, 100), std::string(4, '\x80') + "\u2026");
}

TEST(ActivityLog, ALineIsKeptAndPrintedWithinItsByteLimit) {
  testing::internal::CaptureStdout();
  std::string huge(1'000'000, 'z');
  huge[0] = huge[1] = ' ';
  logLine(huge);
  ASSERT_TRUE(logOutputDrained(std::chrono::seconds(10)));
  const std::string out = testing::internal::GetCapturedStdout();
  std::string expected(kLogLineLimit, 'z');
  expected[0] = expected[1] = ' ';
  EXPECT_EQ(out, expected + "\u2026\n");
  EXPECT_EQ(recent().back().Msg, std::string(kLogLineLimit - 2, 'z') + "\u2026");
}

}  // namespace
}  // namespace qv7
