#include <windows.h>

#include <string>

#include "app/master_turn.h"

namespace qv7 {

struct MasterTurn::Lock {
  HANDLE mutex = nullptr;
  // This process's place in the queue (an event named after its number) and the counter
  // the numbers come from; both go with the process.
  HANDLE ticket = nullptr;
  HANDLE counter = nullptr;
  bool owned = false;
  ~Lock() {
    if (ticket) CloseHandle(ticket);
    if (counter) CloseHandle(counter);
    if (mutex) {
      if (owned) ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
  }
};

namespace {

// Local\ is the user's sign-in session, where Explorer starts the file-mode processes;
// other users cannot create objects there to hold the turn.
constexpr const wchar_t* kMutexName = L"Local\\QV7RenderEngine-MasterTurn";
// The masters take turns in the order they asked for one: each draws the next number from
// a counter in memory shared by the session's masters, and holds an event named after it
// while it waits and masters; the turn goes to the lowest number whose event still exists.
// Windows removes a named object with the last handle to it, so a holder that ended in any
// way is no longer in the queue.
constexpr const wchar_t* kCounterName = L"Local\\QV7RenderEngine-MasterQueue";
constexpr const wchar_t* kTicketPrefix = L"Local\\QV7RenderEngine-MasterTicket-";
// Explorer starts at most a few dozen processes for a selection; further back nobody waits.
constexpr long long kQueueLook = 256;

// WAIT_ABANDONED: the holder ended without releasing, and the mutex is now ours.
bool owned(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

std::wstring ticketName(long long number) { return kTicketPrefix + std::to_wstring(number); }

// The next number, or -1; `counter` keeps the shared counter alive while this process is
// in the queue.
long long drawNumber(HANDLE& counter) {
  counter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64),
                               kCounterName);
  if (counter == nullptr) return -1;
  void* view = MapViewOfFile(counter, FILE_MAP_WRITE, 0, 0, sizeof(LONG64));
  if (view == nullptr) return -1;
  const LONG64 number = InterlockedIncrement64(static_cast<LONG64 volatile*>(view)) - 1;
  UnmapViewOfFile(view);
  return number;
}

// How many of the numbers just below `number` are still held.
int ticketsAhead(long long number) {
  int ahead = 0;
  for (long long k = number - 1; k >= 0 && k >= number - kQueueLook; --k) {
    if (HANDLE other = OpenEventW(SYNCHRONIZE, FALSE, ticketName(k).c_str())) {
      CloseHandle(other);
      ++ahead;
    }
  }
  return ahead;
}

}  // namespace

MasterTurn MasterTurn::take(const std::function<void(int)>& onWaiting,
                            const std::function<bool()>& stillWanted) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  if (mutex == nullptr) return MasterTurn(nullptr);
  std::unique_ptr<Lock> lock(new Lock{mutex});
  bool toldWaiting = false;
  const auto waiting = [&](int ahead) {
    if (!toldWaiting && onWaiting) onWaiting(ahead);
    toldWaiting = true;
  };

  // First in the queue, behind those who asked before. Without a number the mutex alone
  // still keeps the masters apart, in no particular order.
  const long long number = drawNumber(lock->counter);
  if (number >= 0) {
    lock->ticket = CreateEventW(nullptr, TRUE, FALSE, ticketName(number).c_str());
    if (lock->ticket != nullptr) {
      for (int ahead; (ahead = ticketsAhead(number)) > 0;) {
        waiting(ahead);
        if (stillWanted && !stillWanted()) return MasterTurn(nullptr);
        Sleep(100);
      }
    }
  }

  DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait == WAIT_TIMEOUT) {
    waiting(1);
    if (!stillWanted) {
      wait = WaitForSingleObject(mutex, INFINITE);
    } else {
      // Asked again a few times a second, so that a cancel ends the wait.
      while (wait == WAIT_TIMEOUT && stillWanted()) wait = WaitForSingleObject(mutex, 100);
    }
  }
  if (!owned(wait)) return MasterTurn(nullptr);
  lock->owned = true;
  return MasterTurn(std::move(lock));
}

MasterTurn::MasterTurn(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
MasterTurn::MasterTurn(MasterTurn&&) noexcept = default;
MasterTurn& MasterTurn::operator=(MasterTurn&&) noexcept = default;
MasterTurn::~MasterTurn() = default;

}  // namespace qv7
