// Diagnostics: the process-wide RotatingLog (the last 30 numbered trace lines, kept in memory) and
// TVOQLog, a text-file log whose lines are written out as a whole. Host event-loop thread only; no
// lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murmo {

// Number of lines the RotatingLog keeps.
constexpr size_t RotatingLogCapacity = 30;

// Appends "<n>:<Msg>" with the current sequence number n, increments n, and drops the oldest line
// when more than RotatingLogCapacity lines are held. Never fails for its caller.
void AddToRotatingLog(std::string_view Msg);
// Empties the trace and sets the sequence number back to 0 (program start-up; tests).
void ResetRotatingLog();
// The held lines, oldest first.
std::vector<std::string> RotatingLogLines();
// The held lines as one text, each line followed by CR LF (what crash reporting copies).
std::string RotatingLogText();

// A file log: Lines are held in memory and Save writes them all, replacing the file's contents.
// Creating one saves at once, so its file exists and is empty afterwards. Input and output errors
// are ignored: without a writable file the program goes on without one.
class TVOQLog {
 public:
  std::vector<std::string> Lines;
  std::string FileName;

  explicit TVOQLog(std::string FileName);
  ~TVOQLog();
  TVOQLog(const TVOQLog&) = delete;
  TVOQLog& operator=(const TVOQLog&) = delete;

  // Creates or truncates FileName and writes every line followed by CR LF. Silent on failure.
  void Save();
};

// The log file of a host: its executable path with the last four characters removed (the extension
// ".exe" on Windows) and "Log.txt" appended; a path shorter than four characters gives "Log.txt".
std::string LogFileNameFor(std::string_view HostExecutablePath);

}  // namespace murmo
