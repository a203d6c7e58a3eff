// TChatServer: the reference chat server. Accepts clients on one address, runs the opening
// handshake, logs users into rooms and relays what they say to everyone in the room. Everything
// runs on the one thread that runs the io_context given at construction; only Counters() may be
// read from elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace spdlog {
class logger;
}

namespace murmo {

struct TServerOptions {
  std::string ListenAddress = "127.0.0.1";
  uint16_t Port = 10255;
  // Empty: no bot. Otherwise a bot user of that name sits in room 1 and greets each user who joins.
  std::string BotName;
  // More than FloodLines chat lines within FloodSeconds are dropped; FloodLines 0 turns the limit
  // off.
  int FloodLines = 20;
  int FloodSeconds = 5;
  std::chrono::milliseconds IdleTimeout{120000};
  size_t MaxFrameBytes = 64 * 1024;
  size_t MaxQueuedBytes = 1024 * 1024;
  int MaxBadFrames = 100;
  std::chrono::milliseconds BadFrameWindow{60000};
  // How long a connection that the server ends waits for the peer to close before it is cut.
  std::chrono::milliseconds LingerTime{2000};
};

// Reads "LINES/SECONDS" (both positive) or "0" (no limit) into Lines and Seconds; false when
// malformed.
bool ParseFloodLimit(std::string_view Text, int& Lines, int& Seconds);

// Running totals, readable from any thread.
struct TServerCounters {
  std::atomic<uint64_t> Accepted{0};
  std::atomic<uint64_t> LoggedIn{0};
  std::atomic<uint64_t> Departed{0};
  std::atomic<uint64_t> BadFrames{0};
  std::atomic<uint64_t> ClosedForBadFrames{0};
  std::atomic<uint64_t> DroppedSlow{0};
  std::atomic<uint64_t> DroppedIdle{0};
  std::atomic<uint64_t> FloodDropped{0};
  std::atomic<uint64_t> Deliveries{0};
  std::atomic<uint64_t> Connections{0};  // open now
};

class TServerConnection;
struct TChatRoom;

class TChatServer {
 public:
  // Log is where connection events go (one line each); it is never null.
  TChatServer(boost::asio::io_context& Io, TServerOptions Options,
              std::shared_ptr<spdlog::logger> Log);
  ~TChatServer();
  TChatServer(const TChatServer&) = delete;
  TChatServer& operator=(const TChatServer&) = delete;

  // Binds and starts accepting. Raises boost::system::system_error when the address cannot be
  // bound.
  void Start();
  // Closes the listener and every connection; pending handlers then end and the io_context runs
  // dry.
  void Stop();

  // Runs one operator command line (notice, reset, reconnect, disconnect, shutdown, who) and
  // returns the text to show the operator (possibly several lines, each ended by "\n").
  std::string ExecuteCommand(std::string_view Line);

  const TServerCounters& Counters() const { return Stats; }
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;

 private:
  friend class TServerConnection;
  using TClock = std::chrono::steady_clock;

  void DoAccept();
  void OnAccepted(boost::asio::ip::tcp::socket Socket);
  void OnReadable(TServerConnection& Conn);
  void HandleData(TServerConnection& Conn, const char* Data, size_t Size);
  void HandleFrame(TServerConnection& Conn, std::string_view Frame);
  void BadFrame(TServerConnection& Conn, const char* Why);
  void HandleLogin(TServerConnection& Conn, const std::string& Data);
  void HandleChat(TServerConnection& Conn, uint8_t Type, const std::string& Data);
  void HandlePrivate(TServerConnection& Conn, const std::string& Data);
  void HandleStatus(TServerConnection& Conn, uint8_t Type);
  void HandleResend(TServerConnection& Conn, const std::string& Data);
  bool FloodAllows(TServerConnection& Conn);

  // Sends one unsequenced or ack-requested message to one connection on the given channel.
  void SendTo(TServerConnection& Conn, uint8_t Type, std::string_view Data, int32_t Channel,
              bool AckRequested = false);
  void SendRaw(TServerConnection& Conn, std::string_view Frame);
  // Sends a sequenced message to every member of Room except Exclude and keeps it for resending.
  void Broadcast(TChatRoom& Room, uint8_t Type, std::string_view Data,
                 const TServerConnection* Exclude);
  // Writes a kept room message numbered Seq for Conn.
  void AppendSequenced(TServerConnection& Conn, int32_t Room, int32_t Seq, uint8_t Type,
                       std::string_view Data);
  void MarkDirty(TServerConnection& Conn);
  void ScheduleFlush();
  void FlushAll();
  void Flush(TServerConnection& Conn);

  TChatRoom& RoomFor(int32_t Number);
  void LeaveRoom(TServerConnection& Conn);
  // Ends a connection: leaves its room (telling the rest) and closes the socket. Graceful: queued
  // output is written first and the peer is given LingerTime to close. Never call while iterating a
  // room.
  void CloseConnection(TServerConnection& Conn, std::string_view Reason, bool Graceful = false);
  void Reap();
  void ArmSweep();
  void Sweep();
  std::vector<TServerConnection*> FindByName(std::string_view Name);

  boost::asio::io_context& Io;
  TServerOptions Options;
  std::shared_ptr<spdlog::logger> Log;
  boost::asio::ip::tcp::acceptor Acceptor;
  boost::asio::steady_timer SweepTimer;
  boost::asio::steady_timer AcceptPause;
  bool Stopped = false;
  uint32_t NextConnectionNumber = 1;

  std::unordered_map<uint32_t, std::shared_ptr<TServerConnection>> Connections;
  std::unordered_map<int32_t, std::unique_ptr<TChatRoom>> Rooms;
  std::vector<TServerConnection*> Dirty;
  std::vector<std::shared_ptr<TServerConnection>> Closed;
  std::vector<TServerConnection*> PendingClose;
  bool FlushScheduled = false;
  bool MemoryFreed = false;

  std::vector<char> ReadScratch;
  std::string TextScratch;
  std::string BotLoginData;
  TServerCounters Stats;
};

}  // namespace murmo
