/*
 * Creates and tracks the test platform's sockets, timers, registry sessions and mutexes. Each
 * socket and timer it creates is kept by raw pointer in FSockets or FTimers, and reports back
 * through SocketGone or TimerGone from its destructor, so the lists hold only live objects. The
 * platform's destructor cuts the link the other way for anything still alive. Registry sessions
 * all share the one InMemoryRegistry, and mutexes count their releases and destructions straight
 * into the platform's public counters.
 */
#include "testkit/ManualPlatform.h"

#include <algorithm>
#include <stdexcept>

namespace murmo::testkit {

namespace {

// A registry session on the platform's shared in-memory store, with its own open key.
class TRegistrySession final : public IRegistry {
 public:
  explicit TRegistrySession(InMemoryRegistry& Store) : FStore(Store) {}
  // Closing on destruction means a session dropped without CloseKey does not leave the shared
  // store with a key open for the next session.
  ~TRegistrySession() override { FStore.CloseKey(); }
  bool OpenKey(TRegistryRoot Root, const std::string& Path, bool CanCreate) override {
    return FStore.OpenKey(Root, Path, CanCreate);
  }
  bool ReadString(const std::string& Name, std::string& Value) override {
    return FStore.ReadString(Name, Value);
  }
  bool WriteString(const std::string& Name, const std::string& Value) override {
    return FStore.WriteString(Name, Value);
  }
  void CloseKey() override { FStore.CloseKey(); }

 private:
  InMemoryRegistry& FStore;
};

template <typename T>
void Forget(std::vector<T*>& List, T* Item) {
  // Erase-remove drops every copy of Item and does nothing when Item is absent, so a second report
  // for the same pointer does no harm.
  List.erase(std::remove(List.begin(), List.end(), Item), List.end());
}

}  // namespace

// --- TManualTimer ---

TManualTimer::~TManualTimer() {
  if (FOwner) FOwner->TimerGone(this);
}

bool TManualTimer::Fire() {
  if (!FEnabled || FInterval == 0) return false;
  FireStale();
  return true;
}

void TManualTimer::FireStale() {
  if (OnTimer) OnTimer(*this);
}

// --- TRecordingMutex ---

TRecordingMutex::TRecordingMutex(TManualPlatform& Owner, std::string Name)
    : FOwner(Owner), FName(std::move(Name)) {}

TRecordingMutex::~TRecordingMutex() {
  ++FOwner.MutexesDestroyed;
}

void TRecordingMutex::Release() {
  ++FOwner.MutexReleases;
}

// --- TManualPlatform ---

TManualPlatform::~TManualPlatform() {
  // Whatever outlives the platform (a test fault) must not report to it any more.
  for (TScriptedSocket* Socket : FSockets) Socket->FOwner = nullptr;
  for (TManualTimer* Timer : FTimers) Timer->FOwner = nullptr;
  FSockets.clear();
  FTimers.clear();
}

std::unique_ptr<IClientSocket> TManualPlatform::NewClientSocket() {
  auto Socket = std::make_unique<TScriptedSocket>(this);
  FSockets.push_back(Socket.get());
  ++FSocketsCreated;
  return Socket;
}

std::unique_ptr<ITimer> TManualPlatform::NewTimer() {
  auto Timer = std::make_unique<TManualTimer>(this);
  FTimers.push_back(Timer.get());
  return Timer;
}

std::unique_ptr<IRegistry> TManualPlatform::NewRegistry() {
  if (NoRegistry) return nullptr;
  return std::make_unique<TRegistrySession>(Registry);
}

std::unique_ptr<INamedMutex> TManualPlatform::CreateNamedMutex(const std::string& Name) {
  MutexNames.push_back(Name);
  if (RefuseMutex) return nullptr;
  return std::make_unique<TRecordingMutex>(*this, Name);
}

bool TManualPlatform::Fire(ITimer& Timer) {
  // A dynamic_cast to a reference throws std::bad_cast when Timer is not a TManualTimer, instead
  // of firing some other object.
  return dynamic_cast<TManualTimer&>(Timer).Fire();
}

void TManualPlatform::FireStale(ITimer& Timer) {
  dynamic_cast<TManualTimer&>(Timer).FireStale();
}

TScriptedSocket& TManualPlatform::Socket() const {
  if (FSockets.empty()) throw std::logic_error("TManualPlatform: no live socket");
  // back() is the newest socket because NewClientSocket appends and SocketGone only erases, so
  // creation order is kept.
  return *FSockets.back();
}

void TManualPlatform::SocketGone(TScriptedSocket* Socket) {
  Forget(FSockets, Socket);
}

void TManualPlatform::TimerGone(TManualTimer* Timer) {
  Forget(FTimers, Timer);
}

}  // namespace murmo::testkit
