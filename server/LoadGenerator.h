// The load generator behind murmo-load: opens N clients in one room of a chat server, has S of them
// send chat lines at a fixed total rate or as fast as the server takes them (with a bounded number
// of lines in flight), and measures deliveries, loss and the delay from send to receipt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace murmo {

struct TLoadOptions {
  std::string ServerAddress = "127.0.0.1";
  uint16_t Port = 10255;
  // Local addresses the clients connect from, used in turn; empty: the system chooses.
  std::vector<std::string> LocalAddresses;
  int Clients = 100;
  int Senders = 10;
  // Lines per second from all senders together; 0 sends as fast as the server takes them.
  double Rate = 1000;
  // Saturated mode: the most lines sent and not yet received by every client.
  int InFlight = 200;
  double Seconds = 10;
  int LineBytes = 64;
  int32_t Room = 1;
  double JoinSeconds = 30;
  // Pause between the last login and the first line (lets the server settle; memory is measured
  // then).
  double SettleSeconds = 0;
  double DrainSeconds = 5;
  std::string NamePrefix = "load";
};

struct TLoadResult {
  int Connected = 0;
  int LoggedIn = 0;
  int Dropped = 0;  // clients whose connection ended before the run was over
  uint64_t LinesSent = 0;
  uint64_t Expected = 0;  // LinesSent x clients logged in
  uint64_t Delivered = 0;
  uint64_t Lost = 0;
  uint64_t BadFrames = 0;
  double SendSeconds = 0;  // from the first line sent to the last line received
  double DeliveriesPerSecond = 0;
  double MedianMs = 0;
  double P99Ms = 0;
  double MaxMs = 0;
  std::string Error;  // set when the run could not start (connect or login failed)
};

// Runs one load test on the calling thread and returns when it is over (bounded by JoinSeconds +
// Seconds + DrainSeconds). Progress, when set, receives a line of text at each phase.
TLoadResult RunLoad(const TLoadOptions& Options,
                    const std::function<void(const std::string&)>& Progress = {});

// The result as the tool prints it.
std::string FormatLoadResult(const TLoadOptions& Options, const TLoadResult& Result);

}  // namespace murmo
