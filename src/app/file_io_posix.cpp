#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/file_io.h"

namespace qv7 {
namespace {

Error systemError(int code) { return Error{std::strerror(code), nullptr}; }

// Closes on every way out; errors from close() after a read are of no interest.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return systemError(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return systemError(errno);

  // Sized from fstat for regular files so a large WAV is read in place without regrowing;
  // anything else (a pipe, a file that grows meanwhile) is read until its end.
  std::vector<std::uint8_t> content;
  std::size_t filled = 0;
  if (S_ISREG(info.st_mode) && info.st_size > 0)
    content.resize(static_cast<std::size_t>(info.st_size));
  for (;;) {
    if (filled == content.size()) {
      // Full: a small read tells the end apart from more to come, so that a file read
      // whole at its size is not copied into a buffer twice as large only to find nothing.
      std::uint8_t probe[4096];
      const ssize_t n = ::read(file.fd, probe, sizeof probe);
      if (n < 0) {
        if (errno == EINTR) continue;
        return systemError(errno);
      }
      if (n == 0) break;
      content.resize(content.size() < 65536 ? 65536 : content.size() * 2);
      std::memcpy(content.data() + filled, probe, static_cast<std::size_t>(n));
      filled += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::read(file.fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  content.shrink_to_fit();
  return content;
}

Failure writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The temporary file lives in the target's folder so that the final rename stays on one
  // file system and is atomic. A short fixed name keeps it within the name length limit.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temp = folder + ".qv7-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return systemError(errno);

  auto fail = [&](int code) -> Failure {
    ::close(fd);
    ::unlink(temp.c_str());
    return systemError(code);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return systemError(code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return systemError(code);
  }
  // Make the new name itself durable; the data is already safe, so a failure here is not
  // reported.
  const FileDescriptor dir{
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return std::nullopt;
}

}  // namespace qv7
