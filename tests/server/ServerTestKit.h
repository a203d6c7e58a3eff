// Helpers for the chat server tests: the server in-process on its own thread, a small blocking
// protocol client with bounded waits, and murmo-server as a child process. Every wait has a
// deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "ChatServer.h"
#include "protocol/VOQMessage.h"

namespace murmo::test {

using namespace std::chrono_literals;

constexpr uint16_t ChatPort = 10255;
constexpr auto WaitLimit = 5s;

// TChatServer running on its own thread, listening on Address:10255. Stops and joins on
// destruction.
class TServerThread {
 public:
  explicit TServerThread(const std::string& Address, TServerOptions Options = {});
  ~TServerThread();
  // Runs an operator command on the server's thread and returns its reply.
  std::string Command(const std::string& Line);
  const TServerCounters& Counters() const { return Server->Counters(); }

 private:
  boost::asio::io_context Io{1};
  std::unique_ptr<TChatServer> Server;
  std::thread Thread;
};

// A chat client speaking the wire protocol over a blocking socket. Everything received is kept in
// arrival order; Wait* take the first matching message out and fail the test at the deadline.
class TTestClient {
 public:
  TTestClient() = default;
  ~TTestClient();
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  // Connects and reads the welcome; the key becomes the address it reports.
  void Connect(const std::string& Address);
  // Connect, then log in with the given login data string and wait for the user list.
  void Join(const std::string& Address, const std::string& Name, const std::string& DisplayName,
            int32_t Room);
  static std::string LoginData(const std::string& Name, const std::string& DisplayName,
                               int32_t Room);

  // Sends a message on the client's room with the type's own sequence type; sequenced ones are
  // numbered.
  void Send(uint8_t Type, const std::string& Data);
  void SendLogin(const std::string& LoginData);
  void SendText(const std::string& Text);  // enciphers Text as it is
  void SendRaw(const std::string& Bytes);  // written as they are, no terminator added
  // Sends an acknowledgement-requesting ping numbered Number and waits for its acknowledgement:
  // every message the server sent this client before handling the ping has then arrived.
  void Sync(int32_t Number = 4242);

  TVOQMessage WaitFor(uint8_t Type, std::chrono::milliseconds Limit = WaitLimit);
  // The plain frames ("RESET") are kept as a message of type 0 whose Data is the frame.
  std::string WaitForPlain(std::chrono::milliseconds Limit = WaitLimit);
  bool WaitClosed(std::chrono::milliseconds Limit = WaitLimit);
  // Messages received and not yet taken, of the given type (all types when 0).
  std::vector<TVOQMessage> Pending(uint8_t Type = 0) const;
  bool IsClosed() const { return PeerClosed; }
  void Close();

  std::string Key;
  std::string WelcomeData;
  int32_t Room = 0;
  int32_t NextSeq = 1;

 private:
  // Reads what is there (waiting at most Limit for something) and parses complete frames.
  bool Pump(std::chrono::milliseconds Limit);
  void Write(const std::string& Bytes);

  int Fd = -1;
  bool PeerClosed = false;
  std::string Buffer;
  std::deque<TVOQMessage> Received;
};

// murmo-server as a child process with pipes on stdin, stdout and stderr.
class TServerProcess {
 public:
  explicit TServerProcess(const std::vector<std::string>& Arguments);
  ~TServerProcess();
  // Waits until stderr has shown a line containing Text.
  bool WaitForLog(const std::string& Text, std::chrono::milliseconds Limit = WaitLimit);
  // Waits until stdout has shown a line containing Text.
  bool WaitForOutput(const std::string& Text, std::chrono::milliseconds Limit = WaitLimit);
  void WriteStdin(const std::string& Text);
  void CloseStdin();
  // Sends Signal and waits for the exit; the exit status, or nothing at the deadline.
  std::optional<int> Stop(int Signal, std::chrono::milliseconds Limit = WaitLimit);
  bool Running();
  // Resident memory of the process in KiB, from /proc.
  long ResidentKiB() const;
  pid_t Pid() const { return ChildPid; }

 private:
  void Drain(int Fd, std::string& Into);
  bool WaitForText(std::string& Text, const std::string& What, std::chrono::milliseconds Limit);

  pid_t ChildPid = -1;
  int Stdin = -1;
  int Stdout = -1;
  int Stderr = -1;
  std::mutex Lock;
  std::condition_variable Changed;
  std::string OutText;
  std::string ErrText;
  std::thread OutReader;
  std::thread ErrReader;
  std::optional<int> ExitStatus;
};

}  // namespace murmo::test
