// A wall-clock timer on one thread of its own, kept between runs: armed before a run, disarmed
// after it. Unicorn's own time-out starts and joins a thread for every run, which costs more than
// a short run itself.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace boardsim {

class WallTimer {
 public:
  // expired runs on the timer's thread, at most once per arming.
  explicit WallTimer(std::function<void()> expired) : expired_(std::move(expired)) {}
  ~WallTimer();
  WallTimer(const WallTimer&) = delete;
  WallTimer& operator=(const WallTimer&) = delete;

  void arm(std::chrono::microseconds after);
  // Once it returns, expired is not running and does not run for the arming before.
  void disarm();

 private:
  void wait_and_fire();

  std::function<void()> expired_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool quit_ = false;
  std::thread thread_;  // started at the first arming
};

}  // namespace boardsim
