// main of the GoogleTest programs of the Windows build: a crash prints what happened and exits with
// 3 instead of hanging on a crash dialog or ending with status 0 under Wine.
#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* Info) {
  std::printf("UNHANDLED EXCEPTION 0x%08lX at %p\n",
              static_cast<unsigned long>(Info->ExceptionRecord->ExceptionCode),
              Info->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  ExitProcess(3);
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(CrashFilter);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
