/*
 * Pins down how the path of a finished master is built from an input path and a preset key, which
 * keys are refused because they go into that name, and how the last element of a path is picked
 * out. The cases are string tables that touch no files, with separate rows under _WIN32 where the
 * platforms disagree on separators. outputPath takes unusual and even empty keys as they come, so
 * refusal is tested apart, through checkPresetKeyForFileName, whose result is true when the key is
 * refused.
 */
#include "app/output_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv7 {
namespace {

// Only a dot in the last path element starts an extension, so "/home/ana/takes.b/take3" keeps its
// folder whole. The key goes in verbatim: "x" + "-qv7-" + "--background" + ".wav" gives
// "x-qv7---background.wav".
TEST(OutputPath, StripsTheExtensionAndAddsPresetAndWav) {
  const struct {
    std::string in, key, out;
  } cases[] = {
      {"C:\\M\u00fasica\\tema.wav", "club", "C:\\M\u00fasica\\tema-qv7-club.wav"},
      {"mix.final.WAV", "stream", "mix.final-qv7-stream.wav"},
#ifdef _WIN32
      {"D:\\takes.b\\take3", "club", "D:\\takes.b\\take3-qv7-club.wav"},
#else
      // "\\" is part of a name here: the last dot starts the extension.
      {"takes.b\\take3", "club", "takes-qv7-club.wav"},
      {"AC\\DC live.wav", "club", "AC\\DC live-qv7-club.wav"},
#endif
      {"/home/ana/takes.b/take3", "club", "/home/ana/takes.b/take3-qv7-club.wav"},
      {".wav", "club", "-qv7-club.wav"},
      {"Tema.WAV", "club", "Tema-qv7-club.wav"},
      {"/m\u00fasica/tema.wav", "dynamic", "/m\u00fasica/tema-qv7-dynamic.wav"},
      {"x.wav", "--background", "x-qv7---background.wav"},
      {"x.wav", "Loud", "x-qv7-Loud.wav"},
      {"x.wav", "", "x-qv7-.wav"},
      {"x.", "club", "x-qv7-club.wav"},
      {"dir/", "club", "dir/-qv7-club.wav"},
      {"a.b/.hidden", "club", "a.b/-qv7-club.wav"},
      {"noext", "loud", "noext-qv7-loud.wav"},
      {"", "club", "-qv7-club.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(outputPath(c.in, c.key), c.out) << c.in << " " << c.key;
}

// An input that already carries the suffix gets it again: "a-qv7-club.wav" becomes
// "a-qv7-club-qv7-club.wav", so mastering a result cannot overwrite it.
TEST(OutputPath, NeverEqualsTheInput) {
  for (const char* in : {"a-qv7-club.wav", "-qv7-club.wav", "x/-qv7-club.wav", "a-qv7-club"}) {
    EXPECT_NE(outputPath(in, "club"), in);
  }
}

TEST(OutputPath, KeysThatCouldNameAnotherFileAreRefused) {
  // The explicit length 7 keeps the embedded NUL; built from the bare literal, the string would
  // end at "nul" and be an ordinary key.
  for (const std::string& key :
       std::vector<std::string>{"../x",        "..\\..\\x", "\\..\\..\\escaped",
                                "/etc/x",      "a/b",       "a\\b",
                                "club:stream", "C:x",       "a*",
                                "a?",          "a\"b",      "a<b",
                                "a>b",         "a|b",       "tab\tkey",
                                "line\nkey",   "bell\x07",  std::string("nul\0key", 7),
                                "del\x7f",     "c1\u0085",  "c1\u009f"}) {
    const Failure refused = checkPresetKeyForFileName(key);
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(refused) << key;
    EXPECT_EQ(refused->message,
              "el nombre del preset no puede llevar / \\ : * ? \" < > | ni caracteres de control: "
              "forma parte del nombre del archivo de salida");
  }
}

// ".." is harmless because it never stands alone as a path element: "x.wav" would give
// "x-qv7-...wav". U+00A0 is the first code point past the control range that ends at the refused
// U+009F.
TEST(OutputPath, OrdinaryKeysAreTakenAsTyped) {
  for (const std::string key : {"club", "stream", "dynamic", "loud", "Loud", "din\u00e1mico", "..",
                                ".", "-x", "mi preset", "a.b", "\u00a0", "\U0001F3B5", ""}) {
    EXPECT_FALSE(checkPresetKeyForFileName(key)) << key;
  }
}

// Trailing separators are dropped before the name is taken, so "a/b//" gives "b", while a lone "/"
// stays itself instead of becoming empty.
TEST(LastPathElement, TakesTheNameAfterThePlatformsSeparators) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"tema.wav", "tema.wav"},
      {"/home/ana/M\u00fasica/tema.wav", "tema.wav"},
      {"M\u00fasica/", "M\u00fasica"},
      {"a/b//", "b"},
      {"/", "/"},
#ifdef _WIN32
      // Windows: either separator, and a drive prefix.
      {"C:\\M\u00fasica\\tema.wav", "tema.wav"},
      {"C:\\M\u00fasica/mezcla\\tema-qv7-club.wav", "tema-qv7-club.wav"},
      {"C:tema.wav", "tema.wav"},
      {"c:/x/y.wav", "y.wav"},
      {"\\\\server\\share\\take.wav", "take.wav"},
      {"dir\\", "dir"},
      {"\u00e1:b.wav", "\u00e1:b.wav"},  // not a drive letter
      {"1:b.wav", "1:b.wav"},
#else
      // Elsewhere "\\" and ":" are characters of a name.
      {"/home/ana/AC\\DC live.wav", "AC\\DC live.wav"},
      {"C:take.wav", "C:take.wav"},
      {"/x/C:\\M\u00fasica\\tema.wav", "C:\\M\u00fasica\\tema.wav"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(lastPathElement(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv7
