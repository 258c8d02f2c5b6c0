#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/master_turn.h"

namespace qv7 {

struct MasterTurn::Lock {
  int fd;
  ~Lock() {
    if (fd >= 0) ::close(fd);  // closing the last descriptor releases the flock
  }
};

namespace {

constexpr const char* lockFileName = "qv7-render-engine-master.lock";
constexpr std::chrono::milliseconds waitStep{100};

// A folder where nobody but this user can put or swap a file: not a symbolic link, owned
// by the user, not writable by group or others.
bool privateFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Blocks until the lock on `fd` is this process's; false if it cannot be had.
bool waitForLock(int fd) {
  int status;
  while ((status = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return status == 0;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string masterTurnFolder() {
  if (const std::string runtime = environment("XDG_RUNTIME_DIR"); privateFolder(runtime)) {
    return runtime;
  }
  if (const std::string run = "/run/user/" + std::to_string(::geteuid()); privateFolder(run)) {
    return run;
  }
  std::string cache = environment("XDG_CACHE_HOME");
  if (cache.empty() || cache[0] != '/') {
    const std::string home = environment("HOME");
    if (home.empty() || home[0] != '/') return {};
    cache = home + "/.cache";
  }
  ::mkdir(cache.c_str(), 0700);  // usually there already
  const std::string own = cache + "/qv7-render-engine";
  ::mkdir(own.c_str(), 0700);
  return privateFolder(own) ? own : std::string();
}

MasterTurn MasterTurn::take(const std::function<void()>& onWaiting,
                            const std::function<bool()>& stillWanted) {
  const std::string folder = masterTurnFolder();
  if (folder.empty()) return MasterTurn(nullptr);
  const std::string path = folder + "/" + lockFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return MasterTurn(nullptr);
  // Owned from here: every way out closes the descriptor.
  std::unique_ptr<Lock> lock(new Lock{fd});
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return MasterTurn(std::move(lock));
  if (errno != EWOULDBLOCK) return MasterTurn(nullptr);
  if (onWaiting) onWaiting();
  if (!stillWanted) return MasterTurn(waitForLock(fd) ? std::move(lock) : nullptr);
  // A blocking flock cannot be interrupted from this thread, so it waits on a thread of its
  // own while this one asks a few times a second whether the turn is still wanted.
  struct Wait {
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
    bool got = false;
  };
  const auto wait = std::make_shared<Wait>();
  const int waitingFd = lock->fd;
  try {
    std::thread([wait, waitingFd] {
      const bool got = waitForLock(waitingFd);
      const std::lock_guard<std::mutex> guard(wait->mu);
      wait->done = true;
      wait->got = got;
      wait->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return MasterTurn(waitForLock(fd) ? std::move(lock) : nullptr);
  }
  std::unique_lock<std::mutex> guard(wait->mu);
  while (!wait->ended.wait_for(guard, waitStep, [&] { return wait->done; })) {
    if (!stillWanted()) {
      // The waiting thread still uses the descriptor: it stays open until the process ends,
      // which follows a cancel at once.
      lock->fd = -1;
      return MasterTurn(nullptr);
    }
  }
  return MasterTurn(wait->got ? std::move(lock) : nullptr);
}

MasterTurn::MasterTurn(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
MasterTurn::MasterTurn(MasterTurn&&) noexcept = default;
MasterTurn& MasterTurn::operator=(MasterTurn&&) noexcept = default;
MasterTurn::~MasterTurn() = default;

}  // namespace qv7
