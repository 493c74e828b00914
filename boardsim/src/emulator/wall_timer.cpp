// The timer's thread waits for an arming, then for its time or its disarming; it fires under the
// lock, so that a disarm waits for a firing under way.
#include "emulator/wall_timer.hpp"

namespace boardsim {

WallTimer::~WallTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WallTimer::arm(std::chrono::microseconds after) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_ = std::chrono::steady_clock::now() + after;
    if (!thread_.joinable()) thread_ = std::thread([this] { wait_and_fire(); });
  }
  changed_.notify_all();
}

void WallTimer::disarm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_.reset();
  }
  changed_.notify_all();
}

void WallTimer::wait_and_fire() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!due_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = *due_;
    if (changed_.wait_until(lock, due) == std::cv_status::timeout && due_ == due) {
      due_.reset();
      expired_();
    }
  }
}

}  // namespace boardsim
