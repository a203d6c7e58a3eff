// TManualPlatform: an IPlatform for unit tests. Time stands still until the test moves it: the tick
// count is a settable number, timers fire only when the test fires them, sockets are scripted
// (TScriptedSocket) and reachable from the test, the version record and identity are fixed, the
// registry is in memory and the named mutex only records what was done with it. Single-threaded;
// must outlive everything it hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "testkit/InMemoryRegistry.h"
#include "testkit/ScriptedSocket.h"

namespace murmo::testkit {

class TManualPlatform;

// A timer that fires when the test says so.
class TManualTimer final : public ITimer {
 public:
  explicit TManualTimer(TManualPlatform* Owner = nullptr) : FOwner(Owner) {}
  ~TManualTimer() override;
  TManualTimer(const TManualTimer&) = delete;
  TManualTimer& operator=(const TManualTimer&) = delete;

  void SetEnabled(bool Enabled) override { FEnabled = Enabled; }
  bool Enabled() const override { return FEnabled; }
  void SetInterval(uint32_t Milliseconds) override { FInterval = Milliseconds; }
  uint32_t Interval() const override { return FInterval; }

  // One period has elapsed: raises OnTimer when the timer is enabled with a non-zero interval, as
  // the event loop would. Returns whether it fired.
  bool Fire();
  // Raises OnTimer whatever the state: a tick that was already queued when the timer was stopped.
  void FireStale();

 private:
  friend class TManualPlatform;
  TManualPlatform* FOwner;
  bool FEnabled = false;
  uint32_t FInterval = 0;
};

// The named mutex: records its releases in the platform.
class TRecordingMutex final : public INamedMutex {
 public:
  TRecordingMutex(TManualPlatform& Owner, std::string Name);
  ~TRecordingMutex() override;
  void Release() override;
  const std::string& Name() const { return FName; }

 private:
  TManualPlatform& FOwner;
  std::string FName;
};

class TManualPlatform final : public IPlatform {
 public:
  TManualPlatform() = default;
  ~TManualPlatform() override;
  TManualPlatform(const TManualPlatform&) = delete;
  TManualPlatform& operator=(const TManualPlatform&) = delete;

  // --- IPlatform ---
  std::unique_ptr<IClientSocket> NewClientSocket() override;
  std::unique_ptr<ITimer> NewTimer() override;
  uint32_t TickCount() override { return Ticks; }
  // A session on Registry, or nullptr when NoRegistry is set.
  std::unique_ptr<IRegistry> NewRegistry() override;
  std::string HostExecutablePath() override { return ExecutablePath; }
  TOSVersionInfo OSVersion() override { return Version; }
  TLocalTime LocalTime() override { return Now; }
  std::string ComputerIdentity() override { return Identity; }
  // nullptr when RefuseMutex is set.
  std::unique_ptr<INamedMutex> CreateNamedMutex(const std::string& Name) override;

  // --- Settings ---
  uint32_t Ticks = 1000;
  TOSVersionInfo Version{2, 5, 1, 2600};
  std::string Identity = "YZABCDEFGXYZA";
  TLocalTime Now{6, 15, 9, 30, 45, 123};
  std::string ExecutablePath = "/opt/murmo/bin/murmo-host";
  InMemoryRegistry Registry;
  bool NoRegistry = false;
  bool RefuseMutex = false;

  // --- Time ---
  // Moves the tick count on (wrapping as the real one does). Fires no timer.
  void AdvanceTicks(uint32_t Milliseconds) { Ticks += Milliseconds; }
  // Fires a timer this platform handed out (see TManualTimer::Fire).
  static bool Fire(ITimer& Timer);
  static void FireStale(ITimer& Timer);

  // --- What was handed out ---
  // The newest socket still alive; throws std::logic_error when there is none.
  TScriptedSocket& Socket() const;
  size_t LiveSockets() const { return FSockets.size(); }
  int SocketsCreated() const { return FSocketsCreated; }
  // Live timers in creation order.
  const std::vector<TManualTimer*>& Timers() const { return FTimers; }
  // Names given to CreateNamedMutex, in order; releases and destructions of the mutexes.
  std::vector<std::string> MutexNames;
  int MutexReleases = 0;
  int MutexesDestroyed = 0;

  // Called by the objects above when they go away.
  void SocketGone(TScriptedSocket* Socket);
  void TimerGone(TManualTimer* Timer);

 private:
  std::vector<TScriptedSocket*> FSockets;
  std::vector<TManualTimer*> FTimers;
  int FSocketsCreated = 0;
};

}  // namespace murmo::testkit
