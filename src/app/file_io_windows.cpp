// Whole-file reading and writing on Windows, through the wide-character API so that any
// file name works (C:\Música\tema.wav), whatever the system's ANSI code page.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/file_io.h"
#include "text/unicode_text.h"
#include "text/utf16_text.h"

namespace qv7 {
namespace {

// The system's own text for `code`, in the user's language, without the line break
// FormatMessage ends it with.
std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message = utf8FromWide(std::wstring_view(text, n));
  if (text != nullptr) LocalFree(text);
  message = std::string(trimWhiteSpace(message));
  // Windows ends its sentences with a full stop; in brackets it would stand out.
  if (!message.empty() && message.back() == '.') message.pop_back();
  if (message.empty()) message = "error de Windows " + std::to_string(code);
  return message;
}

// A short reason in Spanish for the failures a user meets with files.
const char* spanishReason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no existe";
    case ERROR_ACCESS_DENIED:
      return "no hay permiso para hacerlo";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "otro programa tiene el archivo abierto";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no queda espacio en el disco";
    case ERROR_WRITE_PROTECT:
      return "el disco est\u00e1 protegido contra escritura";
    case ERROR_FILENAME_EXCED_RANGE:
      return "el nombre es demasiado largo";
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return "el nombre no es v\u00e1lido";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "sin memoria";
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return "el disco no est\u00e1 disponible";
    case ERROR_NOT_SAME_DEVICE:
      return "est\u00e1 en otro disco";
    default:
      return "error del sistema";
  }
}

Error systemError(DWORD code) { return fileSystemError(code); }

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

Error fileSystemError(unsigned long code) {
  const auto n = static_cast<DWORD>(code);
  return Error{std::string(spanishReason(n)) + " (" + systemText(n) + ")", nullptr};
}

Failure checkRegularFile(const std::string& path) {
  const std::wstring name = systemPath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return systemError(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Error{"es una carpeta, no un archivo", nullptr};
  // A device or a pipe (\\.\COM1, \\.\pipe\x) has no attributes of a file on a disk; the
  // file is not opened here, only in its turn.
  if (attributes & FILE_ATTRIBUTE_DEVICE) {
    return Error{"es un dispositivo, no un archivo", nullptr};
  }
  return std::nullopt;
}

unsigned permissionBits(const std::string&) { return 0666; }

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

// Whether the target's name can take the new file: taken by a folder, a read-only file, a
// file another program holds open without letting it be replaced, or a name Windows does
// not take would only fail at the final rename otherwise. A missing name is fine.
Failure checkTarget(const std::wstring& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return systemError(code);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Error{"es una carpeta (" + systemText(ERROR_ACCESS_DENIED) + ")", nullptr};
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    return Error{
        "el archivo que ya existe es de solo lectura (" + systemText(ERROR_ACCESS_DENIED) + ")",
        nullptr};
  }
  // Opened for deletion, sharing everything: refused only while another program holds the
  // file in a way that keeps it from being replaced.
  Handle open{CreateFileW(target.c_str(), DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (open.h == INVALID_HANDLE_VALUE) return systemError(GetLastError());
  return std::nullopt;
}

}  // namespace

struct OutputFile::State {
  std::wstring target;
  Temporary temp;
  FILE_DISPOSITION_INFO dispose{};
  bool marked = false;
  bool filled = false;
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Result<OutputFile> OutputFile::create(const std::string& path, unsigned) {
  auto s = std::make_unique<State>();
  // The bytes go to a new file in the target's folder, which then takes the target's name
  // in one step. Both separators count, and "C:tema.wav" lies in the drive's current folder.
  const std::size_t cut = path.find_last_of("/\\");
  std::string folder;
  if (cut != std::string::npos) {
    folder = path.substr(0, cut + 1);
  } else if (path.size() >= 2 && path[1] == ':') {
    folder = path.substr(0, 2);
  }
  s->target = systemPath(path);
  if (Failure refused = checkTarget(s->target)) return std::move(*refused);

  // Hidden while it is written: the user's folder shows only the finished result.
  Temporary& temp = s->temp;
  for (unsigned attempt = 0; temp.h == INVALID_HANDLE_VALUE; ++attempt) {
    std::wstring name = systemPath(folder + ".qv7-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(attempt) + ".tmp");
    temp.h = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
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
  s->dispose.DeleteFile = TRUE;
  s->marked =
      SetFileInformationByHandle(temp.h, FileDispositionInfo, &s->dispose, sizeof s->dispose) != 0;
  return OutputFile(std::move(s));
}

Failure OutputFile::fill(std::uint64_t size, const FileProducer& produce,
                         const std::function<void(double)>& written) {
  State& s = *state_;
  // Each piece goes to the system's cache as it comes, which writes it on to the disk
  // behind the program's back while the next piece is made.
  std::uint64_t done = 0;
  const PieceSink put = [&](std::span<const std::uint8_t> piece) -> Failure {
    while (!piece.empty()) {
      DWORD n = 0;
      const std::size_t want = std::min(piece.size(), kWritePiece);
      if (!WriteFile(s.temp.h, piece.data(), static_cast<DWORD>(want), &n, nullptr)) {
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
  if (!FlushFileBuffers(s.temp.h)) return systemError(GetLastError());
  s.filled = true;
  return std::nullopt;
}

Failure OutputFile::commit() {
  State& s = *state_;
  if (!s.filled) return Error{"el archivo no est\u00e1 completo", nullptr};
  // The result is an ordinary file, not hidden: the move keeps the attributes it has.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(s.temp.h, FileBasicInfo, &basic, sizeof basic)) {
    return systemError(GetLastError());
  }
  s.dispose.DeleteFile = FALSE;
  if (s.marked &&
      !SetFileInformationByHandle(s.temp.h, FileDispositionInfo, &s.dispose, sizeof s.dispose)) {
    return systemError(GetLastError());
  }
  if (!s.temp.close()) return systemError(GetLastError());
  if (!MoveFileExW(s.temp.name.c_str(), s.target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return systemError(GetLastError());
  }
  s.temp.name.clear();
  return std::nullopt;
}

}  // namespace qv7
