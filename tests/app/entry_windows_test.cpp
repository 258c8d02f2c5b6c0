/*
 * Checks, on Windows only, how utf8Arguments turns a wide argv into UTF-8 strings and drops its
 * first entry.
 */
#ifdef _WIN32
#include "app/entry_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv7 {
namespace {

TEST(WindowsEntry, ArgumentsArriveAsUTF8WithoutTheProgramName) {
  std::wstring args[] = {L"C:\\QV7\\QV7RenderEngine.exe", L"--file",
                         L"C:\\M\u00fasica\\tema \U0001F3B5.wav", L"din\u00e1mico",
                         std::wstring{L'a', wchar_t(0xD800), L'b'}};
  wchar_t* argv[] = {args[0].data(), args[1].data(), args[2].data(),
                     args[3].data(), args[4].data(), nullptr};
  // The unpaired surrogate 0xD800 must come through as the three bytes ed a0 80, not be dropped or
  // replaced. The literal is split because "\x80b" would read as one hex escape.
  EXPECT_EQ(
      utf8Arguments(5, argv),
      (std::vector<std::string>{"--file", "C:\\M\u00fasica\\tema \U0001F3B5.wav", "din\u00e1mico",
                                "a\xed\xa0\x80"
                                "b"}));
  // The count decides, not the null pointer: argv still holds four more arguments here.
  EXPECT_TRUE(utf8Arguments(1, argv).empty());
}

}  // namespace
}  // namespace qv7
#endif
