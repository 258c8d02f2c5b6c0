// Whole-file reading and writing for file mode; a file can also be written as its content is
// made, piece by piece. Paths are the program's own text (UTF-8);
// each platform turns them into what its file system takes (file_io_posix.cpp,
// file_io_windows.cpp). Errors give the reason in Spanish with the operating system's own
// text for the failure after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/piece_sink.h"
#include "base/progress.h"
#include "base/result.h"

namespace qv7 {

// The complete content of the file at `path`, read in pieces so that a large file on a slow
// disk moves `progress` as it comes (counted in bytes of the size the file has at the
// start; nothing is counted for a pipe or other stream).
// `head`, when given, hears the file's first bytes (at most kFileHeadSize) and its size
// before the rest is read, for a file whose size is known in advance: the caller can get
// ready for what the whole will hold while it is read.
inline constexpr std::size_t kFileHeadSize = 65536;
using FileHead = std::function<void(std::span<const std::uint8_t> head, std::uint64_t size)>;
Result<Bytes> readWholeFile(const std::string& path, const Progress& progress = {},
                            const FileHead& head = {});

// Hands a file's content, in order, to the sink it is given, a piece at a time, and stops at
// the sink's first failure (returning it) or at a failure of its own.
using FileProducer = std::function<Failure(const PieceSink&)>;

// A result file in the making. It is created before the work that fills it, so that a
// folder that cannot take it (read-only, no permission, no room for a name, the name taken
// by a folder) is found before that work, not after: the new file is made at once in the
// target's folder, unnamed where the system allows and hidden otherwise, and takes the
// target's name only at `commit`. Until then nothing at `path` changes, and every way out
// (a failure, an exception, the usual signals) leaves no stray file.
//
// Permission bits: those a new file gets under the user's umask, never more than the
// `limit` given (the input's bits, say; 0666 for none).
class OutputFile {
 public:
  static Result<OutputFile> create(const std::string& path, unsigned limit = 0666);
  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  ~OutputFile();

  // Hands the content over, in order, to the sink `produce` is given, each piece on its way
  // to the disk as soon as it comes, and makes it durable; stops at the sink's first failure
  // (returning it) or at a failure of its own. Runs `produce` once. `written` hears the
  // share of `size` (the length the content will have) on its way to the disk, always
  // under 1.
  Failure fill(std::uint64_t size, const FileProducer& produce,
               const std::function<void(double)>& written = {});
  // The complete file takes the target's name in one step, replacing an earlier file.
  Failure commit();

  struct State;

 private:
  explicit OutputFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Creates or replaces the file at `path` with the bytes `produce` hands over: OutputFile's
// create, fill and commit in one.
Failure writeFileInPieces(const std::string& path, std::uint64_t size, const FileProducer& produce,
                          const std::function<void(double)>& written = {});

// Whether `path`, after following links, is a regular file this user can read: a missing
// or unreadable file, a folder, a device, a named pipe or a socket is refused with the
// reason, before any of them is read (a pipe's open would wait for a writer that may
// never come, a device's reading might never end).
Failure checkRegularFile(const std::string& path);

// The permission bits of the file at `path` (0666 where the system has none, or when it
// cannot be asked).
unsigned permissionBits(const std::string& path);

// The system's failure `code` (errno, or GetLastError on Windows) for a user: a short
// Spanish reason, the system's own words after it in brackets as a detail.
Error fileSystemError(unsigned long code);

// Creates or replaces the file at `path` with exactly `bytes`, as writeFileInPieces does.
// `written` hears the share of the bytes on their way to the disk as the write goes on.
Failure writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                       const std::function<void(double)>& written = {});

}  // namespace qv7
