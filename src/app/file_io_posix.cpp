#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/file_io.h"

namespace qv7 {
namespace {

// Bytes asked for per read: a progress report between two.
constexpr std::size_t kReadPiece = std::size_t{16} << 20;
// Bytes per piece when a complete file without a name is copied to a named one.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

Error systemError(int code) { return fileSystemError(static_cast<unsigned long>(code)); }

// A short reason in the user's language for the failures a user meets with files.
const char* spanishReason(int code) {
  switch (code) {
    case ENOENT:
      return "no existe";
    case EACCES:
    case EPERM:
      return "no hay permiso para hacerlo";
    case EROFS:
      return "el disco o la carpeta es de solo lectura";
    case ENOSPC:
    case EDQUOT:
      return "no queda espacio en el disco";
    case ENAMETOOLONG:
      return "el nombre es demasiado largo";
    case EISDIR:
      return "es una carpeta";
    case ENOTDIR:
      return "una parte de la ruta no es una carpeta";
    case EFBIG:
      return "el archivo es demasiado grande para ese disco";
    case EIO:
      return "error de lectura o escritura en el disco";
    case ELOOP:
      return "demasiados enlaces simb\u00f3licos seguidos";
    case ENOMEM:
      return "sin memoria";
    case EMFILE:
    case ENFILE:
      return "demasiados archivos abiertos";
    case EBUSY:
    case ETXTBSY:
      return "el archivo est\u00e1 en uso";
    case ENXIO:
    case ENODEV:
      return "el dispositivo no est\u00e1 disponible";
    case EXDEV:
      return "est\u00e1 en otro disco";
    default:
      return "error del sistema";
  }
}

// Closes on every way out; errors from close() after a read are of no interest.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Error fileSystemError(unsigned long code) {
  const int n = static_cast<int>(code);
  return Error{std::string(spanishReason(n)) + " (" + std::strerror(n) + ")", nullptr};
}

Failure checkRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return systemError(errno);
  if (S_ISREG(info.st_mode)) {
    // Readable by this user, asked without opening it: the file is read in its turn only.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return systemError(errno);
    // /dev/stdin and its kind name a regular file only while the starter's standard input
    // is one; the result would go beside them, into the system's own folders.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
      const std::string where = std::string(real) + "/";
      std::free(real);
      for (const char* system : {"/dev/", "/proc/", "/sys/"}) {
        if (where.rfind(system, 0) == 0) {
          return Error{"es un archivo del sistema, no un archivo de audio", nullptr};
        }
      }
    }
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) return Error{"es una carpeta, no un archivo", nullptr};
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return Error{"es una tuber\u00eda o un socket, no un archivo", nullptr};
  }
  return Error{"es un dispositivo, no un archivo", nullptr};
}

unsigned permissionBits(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0666;
  return static_cast<unsigned>(info.st_mode & 0777);
}

Result<Bytes> readWholeFile(const std::string& path, const Progress& whole, const FileHead& head) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return systemError(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return systemError(errno);
  if (head && S_ISREG(info.st_mode) && info.st_size > 0) {
    std::vector<std::uint8_t> first(
        std::min(kFileHeadSize, static_cast<std::size_t>(info.st_size)));
    ssize_t n = 0;
    do {
      n = ::pread(file.fd, first.data(), first.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return systemError(errno);
    head(std::span<const std::uint8_t>(first.data(), static_cast<std::size_t>(n)),
         static_cast<std::uint64_t>(info.st_size));
  }

  // Sized from fstat for regular files so a large WAV is read in place without regrowing;
  // anything else (a pipe, a file that grows meanwhile) is read until its end.
  Bytes content;
  std::size_t filled = 0;
  if (S_ISREG(info.st_mode) && info.st_size > 0)
    content.resize(static_cast<std::size_t>(info.st_size));
  const Progress progress = whole.part(0, 1, static_cast<double>(content.size()));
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
    const std::size_t want = std::min(content.size() - filled, kReadPiece);
    const ssize_t n = ::read(file.fd, content.data() + filled, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    progress.advance(static_cast<double>(n));
  }
  content.resize(filled);
  content.shrink_to_fit();
  return content;
}

namespace {

// The named temporary file that exists at this moment, if any, for the signal handlers
// below. A plain pointer to the writer's own string: set before the name exists, cleared
// once it is gone or renamed.
std::atomic<const char*> pendingTemporary{nullptr};

// Interrupt, terminate and hang-up end the program; before they do, the named temporary
// goes. Then the signal's default action runs as if nothing had been caught.
extern "C" void removeTemporaryAndDie(int signal) {
  if (const char* name = pendingTemporary.exchange(nullptr)) ::unlink(name);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

void removeTemporaryOnSignals() {
  static const bool installed = [] {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction current {};
      // A signal that was ignored when the program started stays ignored.
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      struct sigaction cleanup {};
      cleanup.sa_handler = removeTemporaryAndDie;
      sigemptyset(&cleanup.sa_mask);
      ::sigaction(signal, &cleanup, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// A named temporary, registered for the signal handlers while it exists, and removed on
// every way out (a failure, an exception) until it has taken the target's name.
class NamedTemporary {
 public:
  explicit NamedTemporary(std::string name) : name_(std::move(name)) {
    pendingTemporary.store(name_.c_str());
  }
  ~NamedTemporary() {
    if (exists_) ::unlink(name_.c_str());
    forget();
  }
  const char* name() const { return name_.c_str(); }
  char* letters() { return name_.data(); }  // for mkostemp to fill in place
  // The name now stands for a file of ours.
  void created() { exists_ = true; }
  // The name is gone (removed, or renamed to the target).
  void forget() {
    exists_ = false;
    const char* expected = name_.c_str();
    pendingTemporary.compare_exchange_strong(expected, nullptr);
  }
  NamedTemporary(const NamedTemporary&) = delete;
  NamedTemporary& operator=(const NamedTemporary&) = delete;

 private:
  std::string name_;
  bool exists_ = false;
};

// The bits a new file gets under the process's umask. Read from the kernel where it tells
// it; otherwise set and put back at once, before which no other thread makes a file here.
mode_t creationBits() {
  static const mode_t bits = [] {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned mask = 0;
      bool found = false;
      while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &mask) == 1) {
          found = true;
          break;
        }
      }
      std::fclose(status);
      if (found) return static_cast<mode_t>(0666 & ~mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return bits;
}

// Everything `produce` hands over into `fd`, made durable, with permission bits `mode`.
// Each piece's way to the disk is started as soon as it is written (where the system offers
// that), so the disk works while the next piece is made and the final flush has little left.
Failure fillFile(int fd, std::uint64_t size, const FileProducer& produce,
                 const std::function<void(double)>& written, mode_t mode) {
  std::uint64_t done = 0;
  const PieceSink put = [&](std::span<const std::uint8_t> piece) -> Failure {
    [[maybe_unused]] const std::uint64_t start = done;
    while (!piece.empty()) {
      const ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return systemError(errno);
      }
      piece = piece.subspan(static_cast<std::size_t>(n));
      done += static_cast<std::uint64_t>(n);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    if (done > start) {
      ::sync_file_range(fd, static_cast<off_t>(start), static_cast<off_t>(done - start),
                        SYNC_FILE_RANGE_WRITE);
    }
#endif
    if (written) {
      written(static_cast<double>(std::min(done, size)) / (static_cast<double>(size) + 1));
    }
    return std::nullopt;
  };
  if (Failure failed = produce(put)) return failed;
  if (::fsync(fd) != 0) return systemError(errno);
  if (::fchmod(fd, mode) != 0) return systemError(errno);
  return std::nullopt;
}

// The content of the complete file `fd`, from its start, for another file to take over.
FileProducer contentOf(int fd) {
  return [fd](const PieceSink& put) -> Failure {
    std::vector<std::uint8_t> buffer(kCopyPiece);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return systemError(errno);
      }
      if (n == 0) return std::nullopt;
      if (Failure failed = put({buffer.data(), static_cast<std::size_t>(n)})) return failed;
      at += n;
    }
  };
}

// A complete file without a name gets a hidden one beside its target (a link cannot
// replace a file, so the target's name comes with the rename after). errno, or 0 and
// `named` set.
int nameUnnamed(int fd, const std::string& folder, std::optional<NamedTemporary>& named) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0;; ++attempt) {
    // mkostemp's letters, on a name that is removed again at once: only the link makes it.
    named.emplace(folder + ".qv7-XXXXXX");
    const int probe = ::mkostemp(named->letters(), O_CLOEXEC);
    if (probe < 0) {
      const int code = errno;
      named.reset();
      return code;
    }
    ::close(probe);
    ::unlink(named->name());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named->name(), AT_SYMLINK_FOLLOW) == 0) {
      named->created();
      return 0;
    }
    const int code = errno;
    named.reset();
    if (code != EEXIST || attempt == 100) return code;
  }
}

// Whether the target's name can take a file: a name too long for its folder, or one taken
// by a folder, would only fail at the final rename otherwise. A missing name is the usual
// case and fine.
Failure checkTargetName(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? std::nullopt : Failure(systemError(errno));
  }
  if (S_ISDIR(info.st_mode)) return systemError(EISDIR);
  return std::nullopt;
}

}  // namespace

struct OutputFile::State {
  std::string path, folder, dirName;
  mode_t mode = 0644;
  // Where the file system allows it, the bytes go to a file without a name, which cannot be
  // left behind however the program ends; it gets a name only once it is complete.
  // Elsewhere a hidden named temporary serves, removed on failure and on the usual signals.
  FileDescriptor unnamed;
  std::optional<NamedTemporary> named;
  FileDescriptor namedFile;
  bool filled = false;
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Result<OutputFile> OutputFile::create(const std::string& path, unsigned limit) {
  auto s = std::make_unique<State>();
  s->path = path;
  // The temporary file lives in the target's folder so that the final rename stays on one
  // file system and is atomic. A short fixed name keeps it within the name length limit.
  const std::size_t slash = path.rfind('/');
  s->folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  s->dirName = s->folder.empty() ? std::string(".") : s->folder;
  s->mode = static_cast<mode_t>(creationBits() & limit & 0777);
  removeTemporaryOnSignals();
  if (Failure refused = checkTargetName(path)) return std::move(*refused);
  s->unnamed.fd = ::open(s->dirName.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (s->unnamed.fd < 0) {
    // Registered before it exists: a signal between its creation and the registration
    // finds it all the same.
    s->named.emplace(s->folder + ".qv7-XXXXXX");
    s->namedFile.fd = ::mkostemp(s->named->letters(), O_CLOEXEC);
    if (s->namedFile.fd < 0) {
      const int code = errno;
      s->named.reset();
      return systemError(code);
    }
    s->named->created();
  }
  return OutputFile(std::move(s));
}

Failure OutputFile::fill(std::uint64_t size, const FileProducer& produce,
                         const std::function<void(double)>& written) {
  State& s = *state_;
  if (s.unnamed.fd >= 0) {
    if (Failure failed = fillFile(s.unnamed.fd, size, produce, written, s.mode)) return failed;
    // When the complete unnamed file cannot be named (no /proc to link it from), its content
    // is copied to a named temporary: `produce` runs only once.
    if (nameUnnamed(s.unnamed.fd, s.folder, s.named) != 0) {
      s.named.reset();
      s.named.emplace(s.folder + ".qv7-XXXXXX");
      FileDescriptor file{::mkostemp(s.named->letters(), O_CLOEXEC)};
      if (file.fd < 0) {
        const int code = errno;
        s.named.reset();
        return systemError(code);
      }
      s.named->created();
      if (Failure failed = fillFile(file.fd, size, contentOf(s.unnamed.fd), {}, s.mode)) {
        return failed;
      }
      if (::close(std::exchange(file.fd, -1)) != 0) return systemError(errno);
    }
  } else {
    if (Failure failed = fillFile(s.namedFile.fd, size, produce, written, s.mode)) return failed;
    if (::close(std::exchange(s.namedFile.fd, -1)) != 0) return systemError(errno);
  }
  s.filled = true;
  return std::nullopt;
}

Failure OutputFile::commit() {
  State& s = *state_;
  if (!s.filled || !s.named) return Error{"el archivo no est\u00e1 completo", nullptr};
  if (::rename(s.named->name(), s.path.c_str()) != 0) return systemError(errno);
  s.named->forget();
  // Make the new name itself durable; the data is already safe, so a failure here is not
  // reported.
  const FileDescriptor dir{::open(s.dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return std::nullopt;
}

}  // namespace qv7
