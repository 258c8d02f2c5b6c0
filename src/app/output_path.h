// Where file mode writes its result, and how it names files to the user.
#pragma once

#include <string>
#include <string_view>

namespace qv7 {

// The input path without its extension, then "-qv7-", the preset key as given and ".wav":
// the result lies beside the input and never equals it.
std::string outputPath(std::string_view inputPath, std::string_view presetKey);

// The last element of `path`, for messages. "/" and "\" both separate (the same text may
// name a Windows path) and a drive prefix such as "C:" is dropped.
std::string lastPathElement(std::string_view path);

}  // namespace qv7
