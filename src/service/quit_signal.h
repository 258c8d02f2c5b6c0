// The one-slot queue that asks the service to shut down: the quit endpoint puts an event
// in, the service's shutdown task takes it out.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qv7 {

class QuitSignal {
 public:
  // Puts one event in; waits while the slot is full.
  void put();
  // Takes one event out; waits while the slot is empty.
  void take();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool full_ = false;
};

// The process's one signal. Never destroyed, so a late quit task never finds it gone.
QuitSignal& quitSignal();

}  // namespace qv7
