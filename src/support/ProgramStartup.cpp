/*
 * Sets up and tears down the process-wide state in a fixed order. ProgramShutdown frees the
 * profiler and the log before the profanity list and the trace.
 */
#include "support/ProgramStartup.h"

#include <memory>

#include "platform/Platform.h"
#include "presentation/VOQProfanityFilter.h"
#include "protocol/voqencryption.h"
#include "support/ProfileNonGui.h"
#include "support/VOQLog.h"

namespace murmo {

namespace {

std::unique_ptr<TVOQLog>& StartupLog() {
  static std::unique_ptr<TVOQLog> Log;
  return Log;
}

}  // namespace

void ProgramStartup(IPlatform& Platform) {
  BuildHexTable();
  LoadProfanityList();
  ResetRotatingLog();
  StartupLog() = std::make_unique<TVOQLog>(LogFileNameFor(Platform.HostExecutablePath()));
  // The lambda holds Platform by reference and is used only during Create's calibration.
  Profiler = Tprofiler::Create([&Platform] { return Platform.TickCount(); });
}

void ProgramShutdown() {
  Profiler.reset();
  StartupLog().reset();
  FreeProfanityList();
  ResetRotatingLog();
}

TVOQLog* ProgramLog() {
  return StartupLog().get();
}

}  // namespace murmo
