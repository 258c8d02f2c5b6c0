// File-mode processes take turns: at most one master at a time for each user. Selecting
// many WAVs in Explorer starts one process per file, and each full master holds about 35
// bytes per stereo frame (ten five-minute songs at once need over 4 GB); one after another
// they all finish. The turn is a lock the operating system frees when its holder ends in
// any way, so a process killed in the middle of a master blocks nobody.
//
//   MasterTurn turn = MasterTurn::take([](int ahead) { showWaiting(ahead); });
//   ... read, master, write ...
//   // the turn ends with `turn`
//
// Windows: a named mutex in the user's session ("Local\QV7RenderEngine-MasterTurn"); one
// left behind by a killed holder counts as taken over. POSIX: a file locked with flock in
// the user's runtime folder (masterTurnFolder). The order comes from numbered tickets that
// live as long as their holder: named events on Windows, locked files on POSIX.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qv7 {

class MasterTurn {
 public:
  // Returns once no other file-mode process of this user is mastering, holding the turn.
  // The turns go in the order they were asked for. When others are ahead, `onWaiting` (if
  // any) is called once, before the wait, with how many.
  // If the lock cannot be set up at all, the turn is given at once without one: taking
  // turns spares memory, and must never stop a master.
  // `stillWanted` (if any) is asked a few times a second while waiting; once it says no
  // (the user cancelled), the wait ends without the turn.
  static MasterTurn take(const std::function<void(int ahead)>& onWaiting = {},
                         const std::function<bool()>& stillWanted = {});

  MasterTurn(MasterTurn&&) noexcept;
  MasterTurn& operator=(MasterTurn&&) noexcept;
  // Ends the turn. On Windows on the thread that took it (a mutex belongs to a thread).
  ~MasterTurn();

  // Whether a lock is held (false when the turn was given without one).
  bool locked() const { return lock_ != nullptr; }

  struct Lock;

 private:
  explicit MasterTurn(std::unique_ptr<Lock> lock);
  std::unique_ptr<Lock> lock_;
};

#ifndef _WIN32
// The folder of the lock file: XDG_RUNTIME_DIR, else /run/user/<uid>, else a folder of the
// program's own in the user's cache folder; each only when it is a real folder owned by
// this user that nobody else may write to. Empty when none is.
std::string masterTurnFolder();
#endif

}  // namespace qv7
