// Whole-file reading and writing on Windows, through the wide-character API so that any
// file name works (C:\Música\tema.wav), whatever the system's ANSI code page.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/file_io.h"
#include "app/utf16_text.h"
#include "unicode_text.h"

namespace qv7 {
namespace {

// The system's own text for `code`, in the user's language, without the line break
// FormatMessage ends it with.
Error systemError(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message = utf8FromWide(std::wstring_view(text, n));
  if (text != nullptr) LocalFree(text);
  message = std::string(trimWhiteSpace(message));
  if (message.empty()) message = "error de Windows " + std::to_string(code);
  return Error{message, nullptr};
}

// Paths of 260 characters and more need the "\\?\" form, which in turn takes only full
// paths with backslashes; shorter ones go to Windows as they are.
std::wstring systemPath(const std::string& path) {
  std::wstring wide = wideFromUTF8(path);
  if (wide.size() < MAX_PATH - 12) return wide;  // 12: room for the temporary file's name
  // Already the long form: Windows takes it as it is, without normalising it.
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return wide;
  full.resize(got);
  // The device form (\\.\C:\...) stays normalised but held to the classic limit; its long
  // form is the same path after \\?\ instead. Any other \\ path is a share.
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\.\\", 0) == 0) return L"\\\\?\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Bytes asked for per read or written per write (ReadFile and WriteFile take at most a
// DWORD's worth): a progress report between two reads.
constexpr std::size_t kReadPiece = std::size_t{16} << 20;
constexpr std::size_t kWritePiece = std::size_t{16} << 20;

}  // namespace

Result<Bytes> readWholeFile(const std::string& path, const Progress& whole, const FileHead& head) {
  const std::wstring name = systemPath(path);
  // Others may keep reading or writing the file meanwhile, as with any editor's open.
  Handle file{CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return systemError(GetLastError());

  // Sized from the file's length so a large WAV is read in place; anything that is no disk
  // file, or that grows meanwhile, is read on until its end.
  Bytes content;
  LARGE_INTEGER size{};
  if (GetFileType(file.h) == FILE_TYPE_DISK && GetFileSizeEx(file.h, &size) && size.QuadPart > 0) {
    if (head) {
      // Read from the start and then back there, before the buffer for the whole is made.
      std::vector<std::uint8_t> first(
          std::min(kFileHeadSize, static_cast<std::size_t>(size.QuadPart)));
      DWORD got = 0;
      if (!ReadFile(file.h, first.data(), static_cast<DWORD>(first.size()), &got, nullptr)) {
        return systemError(GetLastError());
      }
      if (!SetFilePointerEx(file.h, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        return systemError(GetLastError());
      }
      head(std::span<const std::uint8_t>(first.data(), got),
           static_cast<std::uint64_t>(size.QuadPart));
    }
    content.resize(static_cast<std::size_t>(size.QuadPart));
  }
  const Progress progress = whole.part(0, 1, static_cast<double>(content.size()));
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      // Full: a small read tells the end apart from more to come, so that a file read
      // whole at its size is not copied into a buffer twice as large only to find nothing.
      std::uint8_t probe[4096];
      DWORD got = 0;
      if (!ReadFile(file.h, probe, sizeof probe, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
        return systemError(code);
      }
      if (got == 0) break;
      content.resize(content.size() < 65536 ? 65536 : content.size() * 2);
      std::copy(probe, probe + got, content.data() + filled);
      filled += got;
      continue;
    }
    DWORD n = 0;
    const std::size_t want = std::min(content.size() - filled, kReadPiece);
    if (!ReadFile(file.h, content.data() + filled, static_cast<DWORD>(want), &n, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return systemError(code);
    }
    if (n == 0) break;
    filled += n;
    progress.advance(static_cast<double>(n));
  }
  content.resize(filled);
  content.shrink_to_fit();
  return content;
}

namespace {

// The temporary file until it takes the target's name: closed and removed on every other
// way out (a failure, an exception).
struct Temporary {
  std::wstring name;  // set once the file exists
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Temporary() {
    close();
    if (!name.empty()) DeleteFileW(name.c_str());
  }
  bool close() {
    if (h == INVALID_HANDLE_VALUE) return true;
    return CloseHandle(std::exchange(h, INVALID_HANDLE_VALUE)) != 0;
  }
};

}  // namespace

Failure writeFileInPieces(const std::string& path, std::uint64_t size, const FileProducer& produce,
                          const std::function<void(double)>& written) {
  // The bytes go to a new file in the target's folder, which then takes the target's name
  // in one step. Both separators count, and "C:tema.wav" lies in the drive's current folder.
  const std::size_t cut = path.find_last_of("/\\");
  std::string folder;
  if (cut != std::string::npos) {
    folder = path.substr(0, cut + 1);
  } else if (path.size() >= 2 && path[1] == ':') {
    folder = path.substr(0, 2);
  }
  const std::wstring target = systemPath(path);

  Temporary temp;
  for (unsigned attempt = 0; temp.h == INVALID_HANDLE_VALUE; ++attempt) {
    std::wstring name = systemPath(folder + ".qv7-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(attempt) + ".tmp");
    temp.h = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp.h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS || attempt == 100) return systemError(code);
    } else {
      temp.name = std::move(name);
    }
  }

  // Until it is complete the temporary is marked for deletion, so that it goes with the
  // handle however the process ends (a closed console, a log-off, a kill); the mark is
  // taken off just before the file takes its name.
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  const bool marked =
      SetFileInformationByHandle(temp.h, FileDispositionInfo, &dispose, sizeof dispose) != 0;

  // Each piece goes to the system's cache as it comes, which writes it on to the disk
  // behind the program's back while the next piece is made.
  std::uint64_t done = 0;
  const FileSink put = [&](std::span<const std::uint8_t> piece) -> Failure {
    while (!piece.empty()) {
      DWORD n = 0;
      const std::size_t want = std::min(piece.size(), kWritePiece);
      if (!WriteFile(temp.h, piece.data(), static_cast<DWORD>(want), &n, nullptr)) {
        return systemError(GetLastError());
      }
      piece = piece.subspan(n);
      done += n;
    }
    if (written) {
      written(static_cast<double>(std::min(done, size)) / (static_cast<double>(size) + 1));
    }
    return std::nullopt;
  };
  if (Failure failed = produce(put)) return failed;
  if (!FlushFileBuffers(temp.h)) return systemError(GetLastError());
  dispose.DeleteFile = FALSE;
  if (marked &&
      !SetFileInformationByHandle(temp.h, FileDispositionInfo, &dispose, sizeof dispose)) {
    return systemError(GetLastError());
  }
  if (!temp.close()) return systemError(GetLastError());
  if (!MoveFileExW(temp.name.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return systemError(GetLastError());
  }
  temp.name.clear();
  return std::nullopt;
}

}  // namespace qv7
