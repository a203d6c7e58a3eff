/*
 * Keeps a bounded in-memory trace of numbered lines, and a file log that is rewritten whole on
 * each Save.
 */
#include "support/VOQLog.h"

#include <cstdint>
#include <cstdio>
#include <deque>

namespace murmo {

namespace {

struct TRotatingLog {
  std::deque<std::string> Lines;
  int32_t SequenceNumber = 0;
};

TRotatingLog& RotatingLog() {
  static TRotatingLog Log;
  return Log;
}

}  // namespace

void AddToRotatingLog(std::string_view Msg) {
  TRotatingLog& Log = RotatingLog();
  std::string Line = std::to_string(Log.SequenceNumber);
  Line += ':';
  Line += Msg;
  Log.Lines.push_back(std::move(Line));
  // The increment is done unsigned, so the number wraps to the most negative value instead of
  // overflowing.
  Log.SequenceNumber = static_cast<int32_t>(static_cast<uint32_t>(Log.SequenceNumber) + 1u);
  // Dropping after pushing keeps at most 30 lines: the 31st entry removes the line numbered 0.
  if (Log.Lines.size() > RotatingLogCapacity) Log.Lines.pop_front();
}

void ResetRotatingLog() {
  RotatingLog().Lines.clear();
  RotatingLog().SequenceNumber = 0;
}

std::vector<std::string> RotatingLogLines() {
  const TRotatingLog& Log = RotatingLog();
  return {Log.Lines.begin(), Log.Lines.end()};
}

std::string RotatingLogText() {
  std::string Text;
  for (const std::string& Line : RotatingLog().Lines) {
    Text += Line;
    Text += "\r\n";
  }
  return Text;
}

TVOQLog::TVOQLog(std::string FileName) : FileName(std::move(FileName)) {
  Save();
}

TVOQLog::~TVOQLog() {
  Lines.clear();
}

void TVOQLog::Save() {
  std::FILE* File = std::fopen(FileName.c_str(), "wb");
  if (File == nullptr) return;
  for (const std::string& Line : Lines) {
    // A short write ends the loop, and the file is still closed.
    if (std::fwrite(Line.data(), 1, Line.size(), File) != Line.size()) break;
    if (std::fwrite("\r\n", 1, 2, File) != 2) break;
  }
  std::fclose(File);
}

std::string LogFileNameFor(std::string_view HostExecutablePath) {
  // "C:\Apps\Host.exe" gives "C:\Apps\HostLog.txt".
  const size_t Keep = HostExecutablePath.size() > 4 ? HostExecutablePath.size() - 4 : 0;
  std::string Name(HostExecutablePath.substr(0, Keep));
  Name += "Log.txt";
  return Name;
}

}  // namespace murmo
