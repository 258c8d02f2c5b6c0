#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/master_turn.h"

namespace qv7 {

struct MasterTurn::Lock {
  int fd = -1;
  // This process's place in the queue, a file locked while it waits and masters.
  int ticketFd = -1;
  std::string ticketPath;
  ~Lock() {
    // Out of the queue first, so that the next one in it goes ahead as soon as the turn is
    // free.
    if (ticketFd >= 0) {
      ::unlink(ticketPath.c_str());
      ::close(ticketFd);
    }
    if (fd >= 0) ::close(fd);  // closing the last descriptor releases the flock
  }
};

namespace {

constexpr const char* kLockFileName = "qv7-render-engine-master.lock";
// The masters take turns in the order they asked for one: each draws the next number from
// the counter file and holds a ticket file of that number locked while it waits and
// masters; the turn goes to the lowest ticket still held. A ticket whose holder ended in
// any way is no longer locked, and is passed over (and removed).
constexpr const char* kCounterFileName = "qv7-render-engine-queue";
constexpr const char* kTicketPrefix = "qv7-render-engine-ticket-";
constexpr std::chrono::milliseconds kWaitStep{100};

// A folder where nobody but this user can put or swap a file: not a symbolic link, owned
// by the user, not writable by group or others.
bool privateFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Blocks until the lock on `fd` is this process's; false if it cannot be had.
bool waitForLock(int fd, int operation = LOCK_EX) {
  int status;
  while ((status = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return status == 0;
}

// Like waitForLock, but gives up once `stillWanted` (asked a few times a second) says no.
// A blocking flock cannot be interrupted from this thread, so it waits on a thread of its
// own; on giving up, that thread keeps `fd`, which must then stay open until the process
// ends (`abandoned` is set), which follows a cancel at once.
bool waitForLockWhileWanted(int fd, int operation, const std::function<bool()>& stillWanted,
                            bool& abandoned) {
  abandoned = false;
  if (!stillWanted) return waitForLock(fd, operation);
  struct Wait {
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
    bool got = false;
  };
  const auto wait = std::make_shared<Wait>();
  try {
    std::thread([wait, fd, operation] {
      const bool got = waitForLock(fd, operation);
      const std::lock_guard<std::mutex> guard(wait->mu);
      wait->done = true;
      wait->got = got;
      wait->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return waitForLock(fd, operation);
  }
  std::unique_lock<std::mutex> guard(wait->mu);
  while (!wait->ended.wait_for(guard, kWaitStep, [&] { return wait->done; })) {
    if (!stillWanted()) {
      abandoned = true;
      return false;
    }
  }
  return wait->got;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The next number from the counter file, or -1.
long long drawNumber(const std::string& folder) {
  const std::string path = folder + "/" + kCounterFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  long long number = -1;
  if (waitForLock(fd)) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    number = n > 0 ? std::strtoll(text, nullptr, 10) : 0;
    if (number < 0) number = 0;
    const std::string next = std::to_string(number + 1) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size())) {
      number = -1;
    }
  }
  ::close(fd);  // and with it the lock
  return number;
}

// Takes a ticket numbered `number`: made under a name of its own, locked, and only then
// given the ticket's name, so that nobody finds it unlocked and takes it for a left-over.
bool takeTicket(const std::string& folder, long long number, MasterTurn::Lock& lock) {
  std::string making = folder + "/" + kTicketPrefix + "new-XXXXXX";
  const int fd = ::mkostemp(making.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const std::string name = folder + "/" + kTicketPrefix + std::to_string(number);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), name.c_str()) != 0) {
    ::unlink(making.c_str());
    ::close(fd);
    return false;
  }
  lock.ticketFd = fd;
  lock.ticketPath = name;
  return true;
}

// The tickets below `number` still held, highest first, as (number, path). Those whose
// holder has gone are removed.
std::vector<std::pair<long long, std::string>> ticketsAhead(const std::string& folder,
                                                            long long number) {
  std::vector<std::pair<long long, std::string>> ahead;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return ahead;
  const std::string prefix = kTicketPrefix;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const long long other = std::strtoll(digits.c_str(), nullptr, 10);
    if (other >= number) continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      ::unlink(path.c_str());  // nobody holds it: its master has ended
    } else {
      ahead.emplace_back(other, path);
    }
    ::close(fd);
  }
  ::closedir(dir);
  std::sort(ahead.begin(), ahead.end(), std::greater<>());
  return ahead;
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

MasterTurn MasterTurn::take(const std::function<void(int)>& onWaiting,
                            const std::function<bool()>& stillWanted) {
  const std::string folder = masterTurnFolder();
  if (folder.empty()) return MasterTurn(nullptr);
  const std::string path = folder + "/" + kLockFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return MasterTurn(nullptr);
  // Owned from here: every way out closes the descriptor.
  auto lock = std::make_unique<Lock>();
  lock->fd = fd;
  bool toldWaiting = false;
  const auto waiting = [&](int ahead) {
    if (!toldWaiting && onWaiting) onWaiting(ahead);
    toldWaiting = true;
  };

  // First in the queue, behind those who asked before: each waits for the ticket just
  // before its own to be let go of, then looks again. Without a ticket (the folder will
  // not take one) the lock alone still keeps the masters apart, in no particular order.
  const long long number = drawNumber(folder);
  if (number >= 0 && takeTicket(folder, number, *lock)) {
    for (;;) {
      const auto ahead = ticketsAhead(folder, number);
      if (ahead.empty()) break;
      waiting(static_cast<int>(ahead.size()));
      const int before =
          ::open(ahead.front().second.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (before < 0) continue;  // gone meanwhile
      bool abandoned = false;
      const bool free = waitForLockWhileWanted(before, LOCK_SH, stillWanted, abandoned);
      if (!abandoned) ::close(before);
      if (!free && abandoned) return MasterTurn(nullptr);
      if (!free) {
        // Locks that cannot be waited for: the queue is left to the lock alone.
        break;
      }
    }
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return MasterTurn(std::move(lock));
  if (errno != EWOULDBLOCK) return MasterTurn(nullptr);
  waiting(1);
  bool abandoned = false;
  const bool got = waitForLockWhileWanted(fd, LOCK_EX, stillWanted, abandoned);
  if (abandoned) lock->fd = -1;  // still in the waiting thread's hands
  return MasterTurn(got ? std::move(lock) : nullptr);
}

MasterTurn::MasterTurn(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
MasterTurn::MasterTurn(MasterTurn&&) noexcept = default;
MasterTurn& MasterTurn::operator=(MasterTurn&&) noexcept = default;
MasterTurn::~MasterTurn() = default;

}  // namespace qv7
