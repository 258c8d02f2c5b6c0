#include <windows.h>

#include "app/master_turn.h"

namespace qv7 {

struct MasterTurn::Lock {
  HANDLE mutex;
  ~Lock() {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
};

namespace {

// Local\ is the user's sign-in session, where Explorer starts the file-mode processes;
// other users cannot create objects there to hold the turn.
constexpr const wchar_t* mutexName = L"Local\\QV7RenderEngine-MasterTurn";

// WAIT_ABANDONED: the holder ended without releasing, and the mutex is now ours.
bool owned(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

}  // namespace

MasterTurn MasterTurn::take(const std::function<void()>& onWaiting,
                            const std::function<bool()>& stillWanted) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName);
  if (mutex == nullptr) return MasterTurn(nullptr);
  DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait == WAIT_TIMEOUT) {
    if (onWaiting) onWaiting();
    if (!stillWanted) {
      wait = WaitForSingleObject(mutex, INFINITE);
    } else {
      // Asked again a few times a second, so that a cancel ends the wait.
      while (wait == WAIT_TIMEOUT && stillWanted()) wait = WaitForSingleObject(mutex, 100);
    }
  }
  if (owned(wait)) return MasterTurn(std::unique_ptr<Lock>(new Lock{mutex}));
  CloseHandle(mutex);
  return MasterTurn(nullptr);
}

MasterTurn::MasterTurn(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
MasterTurn::MasterTurn(MasterTurn&&) noexcept = default;
MasterTurn& MasterTurn::operator=(MasterTurn&&) noexcept = default;
MasterTurn::~MasterTurn() = default;

}  // namespace qv7
