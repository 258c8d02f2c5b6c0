// Whole-file reading and writing for file mode. Paths are the program's own text (UTF-8);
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

// Creates or replaces the file at `path` with exactly `bytes`, permission bits 0644.
// The bytes go to a new file in the same folder first, which then takes the name in one
// step: a failed write (disk full, no permission) leaves neither a truncated file at
// `path` nor a lost earlier one, and no stray temporary file.
// `written` hears the share of the bytes on their way to the disk as the write goes on.
Failure writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                       const std::function<void(double)>& written = {});

}  // namespace qv7
