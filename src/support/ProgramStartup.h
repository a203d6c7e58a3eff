// Program start-up and end: the process-wide state the units keep (the cipher's hex table, the
// profanity list, the trace, the log file next to the host executable, the profiler). Each host's
// main calls ProgramStartup once before creating a control, and ProgramShutdown at exit. Not
// thread-safe.
#pragma once

namespace murmo {

class IPlatform;
class TVOQLog;

// Builds the hex table, loads the profanity list, empties the trace, creates or empties the log
// file (LogFileNameFor(Platform.HostExecutablePath())) and creates Profiler, which calibrates
// against Platform.TickCount for about 400 ms. Platform is used only during the call.
void ProgramStartup(IPlatform& Platform);
// Frees the profiler, the log and the profanity list and empties the trace.
void ProgramShutdown();
// The log created at start-up; nullptr before ProgramStartup and after ProgramShutdown.
TVOQLog* ProgramLog();

}  // namespace murmo
