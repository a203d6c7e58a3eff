// Stands in for GoogleTest's Notification under mingw-w64's win32 thread model, which has no
// std::mutex: a manual-reset Win32 event. Force-included into every GoogleTest user of the Windows
// build (see the top-level CMakeLists.txt).
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification();
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify();
  void WaitForNotification();

 private:
  void* Event;
};

}  // namespace internal
}  // namespace testing
