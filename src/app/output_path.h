// Where file mode writes its result, and how it names files to the user.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qv7 {

// A preset key becomes part of a file name: one with a path separator, a drive or stream
// colon, a control character or another character Windows forbids in names (* ? " < > |)
// could name a file elsewhere, even the input itself, and is refused with this error.
Failure checkPresetKeyForFileName(std::string_view presetKey);

// The input path without its extension, then "-qv7-", the preset key as given and ".wav":
// for a key that passes checkPresetKeyForFileName, a plain name in the input's folder that
// never equals the input's.
std::string outputPath(std::string_view inputPath, std::string_view presetKey);

// The last element of `path`, for messages. On Windows "/" and "\" both separate and a
// drive prefix such as "C:" is dropped; elsewhere only "/" separates.
std::string lastPathElement(std::string_view path);

}  // namespace qv7
