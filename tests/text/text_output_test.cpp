#include "text/text_output.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch_dir.h"

namespace qv7 {
namespace {

const std::string kLines =
    "  QV7 RENDER ENGINE 2.1.0 en marcha \u00b7 tu audio no sale de este PC\n"
    "  > master DIN\u00c1MICO \U0001F3B5\n";

TEST(TextOutput, FilesAndPipesGetTheUTF8Bytes) {
  const test::ScratchDir dir("qv7-text");
  const std::filesystem::path file = dir.path() / "log.txt";
#ifdef _WIN32
  std::FILE* out = _wfopen(file.wstring().c_str(), L"wb");
#else
  std::FILE* out = std::fopen(file.c_str(), "wb");
#endif
  ASSERT_NE(out, nullptr);
  writeText(out, kLines);
  writeText(out, "");
  writeText(out, std::string("a\0b\n", 4));
  std::fclose(out);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kLines + std::string("a\0b\n", 4));
}

#ifdef _WIN32
// A console in code page 850, as in much of the world: the text must read right there and
// the code page stay as the user had it. A screen buffer of its own keeps the rows where
// they were written.
TEST(TextOutput, AConsoleShowsTheTextWhateverItsCodePage) {
  const HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
    GTEST_SKIP() << "no console here; scripts/windows-tests.sh runs this again in a terminal";
  }
  const UINT before = GetConsoleOutputCP();
  SetConsoleOutputCP(850);
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(screen), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  std::FILE* console = _fdopen(fd, "wb");
  ASSERT_NE(console, nullptr);

  writeText(console, "DIN\u00c1MICO \u00b7 a\u00f1o\nsegunda\n");

  const std::wstring want[] = {L"DIN\u00c1MICO \u00b7 a\u00f1o", L"segunda"};
  for (SHORT row = 0; row < 2; ++row) {
    std::wstring shown(want[row].size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, row}, &read));
    shown.resize(read);
    EXPECT_TRUE(shown == want[row]) << "row " << row << " shows something else";
  }
  EXPECT_EQ(GetConsoleOutputCP(), 850u);
  std::fclose(console);  // and with it the screen buffer
  SetConsoleOutputCP(before);
}
#endif

}  // namespace
}  // namespace qv7
