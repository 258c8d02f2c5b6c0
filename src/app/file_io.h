// Whole-file reading and writing for file mode; a file can also be written as its content is
// made, piece by piece. Paths are the program's own text (UTF-8);
// each platform turns them into what its file system takes (file_io_posix.cpp,
// file_io_windows.cpp). Errors carry the operating system's own text for the failure.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"
#include "progress.h"
#include "result.h"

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

// Takes the next piece of a file's content; the failure to write it comes back.
using FileSink = std::function<Failure(std::span<const std::uint8_t>)>;
// Hands a file's content, in order, to the sink it is given, a piece at a time, and stops at
// the sink's first failure (returning it) or at a failure of its own.
using FileProducer = std::function<Failure(const FileSink&)>;

// Creates or replaces the file at `path` with the bytes `produce` hands over, permission bits
// 0644. The bytes go to a new file in the same folder first, each piece on its way to the
// disk as soon as it is handed over, and the complete file then takes the name in one step:
// a failed write (disk full, no permission) or a failure of `produce` (or an exception out
// of it) leaves neither a truncated file at `path` nor a lost earlier one, and no stray
// temporary file. `produce` runs once. `written` hears the share of `size` (the length
// the content will have) on its way to the disk as the pieces go, always under 1.
Failure writeFileInPieces(const std::string& path, std::uint64_t size, const FileProducer& produce,
                          const std::function<void(double)>& written = {});

// Creates or replaces the file at `path` with exactly `bytes`, as writeFileInPieces does.
// `written` hears the share of the bytes on their way to the disk as the write goes on.
Failure writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                       const std::function<void(double)>& written = {});

}  // namespace qv7
