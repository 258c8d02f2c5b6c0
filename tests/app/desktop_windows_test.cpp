// The message box's fallback on Windows. With a desktop the box would wait for a click, so
// this runs only where none can be shown: under Wine without a display (QV7_NO_DESKTOP).
#ifdef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/desktop.h"
#include "support/scratch_dir.h"

namespace qv7 {
namespace {

TEST(WindowsDesktop, WithoutADesktopTheBoxGoesToStandardErrorAsUTF8) {
  if (std::getenv("QV7_NO_DESKTOP") == nullptr) {
    GTEST_SKIP() << "a desktop would show the box and wait for a click (set QV7_NO_DESKTOP)";
  }
  const test::ScratchDir dir("qv7-box");
  const std::filesystem::path file = dir.path() / "stderr.txt";
  std::fflush(stderr);
  const int saved = _dup(2);
  const int fd = _wopen(file.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                        _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  _dup2(fd, 2);
  _close(fd);
  messageBox("QV7 Render Engine", "No se pudo masterizar:\n\nl\u00ednea \u00b7 \U0001F3B5", true);
  messageBox("QV7 Render Engine", "Master DIN\u00c1MICO terminado", false);
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "QV7 Render Engine\n\nNo se pudo masterizar:\n\nl\u00ednea \u00b7 \U0001F3B5\n"
            "QV7 Render Engine\n\nMaster DIN\u00c1MICO terminado\n");
}

}  // namespace
}  // namespace qv7
#endif
