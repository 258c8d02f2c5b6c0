// What file writing is the same for on every platform: a whole buffer is a content handed
// over in pieces, so that the share written moves between them.
#include "app/file_io.h"

#include <algorithm>

namespace qv7 {
namespace {

// Bytes per piece of a buffer written whole: a progress report between two.
constexpr std::size_t kWholePiece = std::size_t{16} << 20;

}  // namespace

Failure writeFileInPieces(const std::string& path, std::uint64_t size, const FileProducer& produce,
                          const std::function<void(double)>& written) {
  Result<OutputFile> output = OutputFile::create(path);
  if (!output) return output.error();
  if (Failure failed = output.value().fill(size, produce, written)) return failed;
  return output.value().commit();
}

Failure writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                       const std::function<void(double)>& written) {
  return writeFileInPieces(
      path, bytes.size(),
      [&](const PieceSink& put) -> Failure {
        for (std::size_t done = 0; done < bytes.size(); done += kWholePiece) {
          if (Failure failed = put(bytes.subspan(done, std::min(kWholePiece, bytes.size() - done))))
            return failed;
        }
        return std::nullopt;
      },
      written);
}

}  // namespace qv7
