// Counts its own destruction: a test puts one in a coroutine frame or a queued closure to see
// that the frame or closure was released (and how often).
#pragma once

namespace sm::testing {

class CountsRelease {
 public:
  explicit CountsRelease(int* count) : count_(count) {}
  ~CountsRelease() { ++*count_; }
  CountsRelease(const CountsRelease&) = delete;
  CountsRelease& operator=(const CountsRelease&) = delete;

 private:
  int* count_;
};

}  // namespace sm::testing
