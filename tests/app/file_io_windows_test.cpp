// The Windows file calls as Windows (or Wine) runs them: names outside ASCII, paths past
// the classic 260-character limit in each form a user can type, and a replace that
// Windows refuses.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/file_io.h"
#include "support/scratch_dir.h"
#include "text/utf16_text.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) { return utf8FromWide(p.wstring()); }

// The test's own file access, in the long form, so it does not lean on the code under test.
std::wstring longForm(const fs::path& p) { return L"\\\\?\\" + p.wstring(); }

std::string readBack(const fs::path& p) {
  const HANDLE h = CreateFileW(longForm(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string out(1 << 16, '\0');
  DWORD n = 0;
  ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
  CloseHandle(h);
  out.resize(n);
  return out;
}

std::vector<std::wstring> namesIn(const fs::path& folder) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((longForm(folder) + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") out.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class WindowsFileIO : public ::testing::Test {
 protected:
  // A folder whose full path is longer than `length` characters, made in the long form.
  fs::path deepFolder(std::size_t length) const {
    fs::path p = dir_;
    for (int i = 1; p.wstring().size() <= length; ++i) {
      p /= L"carpeta-con-un-nombre-bastante-largo-n\u00famero-" + std::to_wstring(i);
      // The shorter one made earlier is the start of the longer one.
      EXPECT_TRUE(CreateDirectoryW(longForm(p).c_str(), nullptr) ||
                  GetLastError() == ERROR_ALREADY_EXISTS);
    }
    return p;
  }

  const test::ScratchDir scratch_{"qv7-winio"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(WindowsFileIO, NamesOutsideASCIIWorkBothWays) {
  const fs::path folder = dir_ / L"M\u00fasica \U0001F3B5 \u05e9\u05d9\u05e8";
  ASSERT_TRUE(CreateDirectoryW(folder.wstring().c_str(), nullptr));
  const std::string name =
      utf8(folder / L"tema \u00e9xito \u0645\u0648\u0633\u064a\u0642\u0649.wav");
  ASSERT_FALSE(writeWholeFile(name, bytesOf("RIFF data")));
  const auto got = readWholeFile(name);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got.value(), bytesOf("RIFF data"));
  EXPECT_EQ(namesIn(folder),
            std::vector<std::wstring>{L"tema \u00e9xito \u0645\u0648\u0633\u064a\u0642\u0649.wav"});
}

TEST_F(WindowsFileIO, LongPathsWorkInEveryForm) {
  // Just past the limit, where the temporary file's longer name crosses it first, and far
  // past it.
  for (const std::size_t length : {std::size_t{250}, std::size_t{400}}) {
    const fs::path folder = deepFolder(length);
    const std::wstring full = folder.wstring();
    std::wstring slashes = full;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    const struct {
      const char* form;
      std::string path;
    } forms[] = {
        {"plain", utf8FromWide(full + L"\\tema.wav")},
        {"forward slashes", utf8FromWide(slashes + L"/tema.wav")},
        {"long form", utf8FromWide(L"\\\\?\\" + full + L"\\tema.wav")},
        {"device form", utf8FromWide(L"\\\\.\\" + full + L"\\tema.wav")},
        {"dots on the way",
         utf8FromWide(full + L"\\..\\" + folder.filename().wstring() + L"\\.\\tema.wav")},
    };
    for (const auto& f : forms) {
      SCOPED_TRACE(std::string(f.form) + " " + std::to_string(f.path.size()));
      const std::string content = std::string("master ") + f.form;
      const Failure failed = writeWholeFile(f.path, bytesOf(content));
      ASSERT_FALSE(failed) << failed->message;
      EXPECT_EQ(readBack(folder / L"tema.wav"), content);
      const auto got = readWholeFile(f.path);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got.value(), bytesOf(content));
      EXPECT_EQ(namesIn(folder), std::vector<std::wstring>{L"tema.wav"}) << "a temporary file left";
    }
  }
}

TEST_F(WindowsFileIO, AReplaceWindowsRefusesKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / L"tema-qv7-club.wav";
  ASSERT_FALSE(writeWholeFile(utf8(target), bytesOf("earlier result")));
  // Another program holds it open without letting it be replaced or deleted.
  const HANDLE holder = CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const Failure failed = writeWholeFile(utf8(target), bytesOf("new result"));
  CloseHandle(holder);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->message.empty());
  EXPECT_EQ(readBack(target), "earlier result");
  EXPECT_EQ(namesIn(dir_), std::vector<std::wstring>{L"tema-qv7-club.wav"});
}

TEST_F(WindowsFileIO, WritingIntoAMissingFolderFailsWithTheSystemsText) {
  const Failure failed = writeWholeFile(utf8(dir_ / L"nada" / L"x.wav"), bytesOf("x"));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->message.empty());
  EXPECT_EQ(failed->message.rfind("error de Windows", 0), std::string::npos) << failed->message;
  EXPECT_TRUE(namesIn(dir_).empty());
}

// A file another program holds open is found when the output is created, before any work,
// and named as such; while the result is written its temporary is hidden, and the result is
// an ordinary file.
TEST_F(WindowsFileIO, TheOutputIsCheckedFirstAndItsTemporaryIsHidden) {
  const fs::path target = dir_ / L"tema-qv7-club.wav";
  ASSERT_FALSE(writeWholeFile(utf8(target), bytesOf("earlier result")));
  const HANDLE holder = CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Result<OutputFile> refused = OutputFile::create(utf8(target));
  CloseHandle(holder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("otro programa tiene el archivo abierto (", 0), 0u)
      << refused.error().message;

  Result<OutputFile> out = OutputFile::create(utf8(target));
  ASSERT_TRUE(out) << out.error().message;
  DWORD seen = INVALID_FILE_ATTRIBUTES;
  ASSERT_FALSE(out.value().fill(3, [&](const PieceSink& put) {
    for (const std::wstring& name : namesIn(dir_)) {
      if (name.rfind(L".qv7-", 0) == 0) seen = GetFileAttributesW((dir_ / name).wstring().c_str());
    }
    return put(bytesOf("new"));
  }));
  ASSERT_FALSE(out.value().commit());
  ASSERT_NE(seen, INVALID_FILE_ATTRIBUTES) << "no temporary beside the target";
  EXPECT_NE(seen & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(GetFileAttributesW(target.wstring().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(readBack(target), "new");
  EXPECT_EQ(namesIn(dir_), std::vector<std::wstring>{L"tema-qv7-club.wav"});
}

}  // namespace
}  // namespace qv7
#endif
