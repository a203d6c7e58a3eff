// The platform layer: everything the core needs from an operating system, behind small interfaces.
// One IPlatform object is created by the host and handed to the control at creation; the control and
// what it owns borrow it (it must outlive them). Every call and every notification runs on the host's
// one event-loop thread; nothing here blocks, and no notification ever reaches an owner after Close,
// after the object was replaced, or after it was destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmo {

// The kind of operation an error notification reports.
enum class TErrorEvent : uint8_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeLookup };

// Raised by SendText when a write fails and the error handler left the error code non-zero.
class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& Text, int ErrorCode)
      : std::runtime_error(Text), FErrorCode(ErrorCode) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// Asynchronous TCP client socket.
//  - Activate starts the name look-up and the connect and returns at once. A successful connect raises
//    OnConnect; a failed connect raises only OnError; a failed look-up closes the socket, which raises
//    OnDisconnect.
//  - Connected is true from OnConnect until OnDisconnect.
//  - Close raises OnDisconnect synchronously (before it returns) when the socket was connected, then
//    releases the connection; nothing is raised afterwards for anything started before Close.
//  - SendText hands all bytes over in one call and returns at once; bytes the operating system does not
//    take now are queued and written in order. A failure raises OnError (eeSend), closes the socket, and
//    then throws unless the error handler set the error code to 0.
//  - ReceiveText returns every byte available now (possibly none).
//  - OnRead: data is available. OnError carries a mutable error code: left non-zero, the socket layer
//    throws ESocketError after the handler returns (only where there is a caller: SendText).
//  - Every Activate starts one attempt; a new Activate abandons an attempt still looking up or
//    connecting (silently) and does nothing on a connected socket.
//  - A receive failure raises OnError(eeReceive), then closes the socket (OnDisconnect) if the
//    handler left it connected. OnDisconnect is raised after the connection was released: inside it
//    Connected() is false.
class IClientSocket {
 public:
  virtual ~IClientSocket() = default;

  virtual void SetHost(const std::string& Host) = 0;
  virtual std::string Host() const = 0;
  virtual void SetPort(int Port) = 0;
  virtual int Port() const = 0;
  virtual void Activate() = 0;
  virtual bool Connected() const = 0;
  virtual void Close() = 0;
  virtual void SendText(std::string_view Bytes) = 0;
  virtual std::string ReceiveText() = 0;

  std::function<void(IClientSocket& Sender)> OnConnect;
  std::function<void(IClientSocket& Sender)> OnDisconnect;
  std::function<void(IClientSocket& Sender)> OnRead;
  std::function<void(IClientSocket& Sender, TErrorEvent Kind, int& ErrorCode)> OnError;
};

// A timer of the event loop. Enabled with a non-zero interval, OnTimer fires every Interval
// milliseconds until it is disabled; one-shot use is "disable in the handler". Changing the interval of
// an enabled timer restarts its period. Destroying the timer cancels it.
class ITimer {
 public:
  virtual ~ITimer() = default;

  virtual void SetEnabled(bool Enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetInterval(uint32_t Milliseconds) = 0;
  virtual uint32_t Interval() const = 0;

  std::function<void(ITimer& Sender)> OnTimer;
};

// The hierarchical settings store (the registry on Windows). A key is opened under one root; values are
// texts. Every operation can fail and says so.
enum class TRegistryRoot : uint8_t { LocalMachine, CurrentUser };

class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // Opens Path under Root, creating it when it is missing and CanCreate is true. False on failure.
  virtual bool OpenKey(TRegistryRoot Root, const std::string& Path, bool CanCreate) = 0;
  // Reads a text value of the open key. A missing value reads as empty text and succeeds; false means
  // the read failed.
  virtual bool ReadString(const std::string& Name, std::string& Value) = 0;
  // Writes a text value of the open key. False on failure.
  virtual bool WriteString(const std::string& Name, const std::string& Value) = 0;
  virtual void CloseKey() = 0;
};

// The operating system's version record.
struct TOSVersionInfo {
  uint32_t PlatformId = 0;
  uint32_t MajorVersion = 0;
  uint32_t MinorVersion = 0;
  uint32_t BuildNumber = 0;
};

// Local date and time, for the generated computer identity.
struct TLocalTime {
  int Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// A named, process-shared mutex held while the control exists (a no-op off Windows is fine).
class INamedMutex {
 public:
  virtual ~INamedMutex() = default;
  virtual void Release() = 0;  // releases ownership; the handle is closed by destruction
};

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  virtual std::unique_ptr<IClientSocket> NewClientSocket() = 0;
  virtual std::unique_ptr<ITimer> NewTimer() = 0;
  // Milliseconds since some fixed moment, unsigned 32-bit, wrapping.
  virtual uint32_t TickCount() = 0;
  // A registry session; nullptr where the platform has no registry.
  virtual std::unique_ptr<IRegistry> NewRegistry() = 0;
  // Full path of the host program's executable, e.g. C:\Apps\browser.exe or /usr/bin/murmo-host.
  virtual std::string HostExecutablePath() = 0;
  virtual TOSVersionInfo OSVersion() = 0;
  virtual TLocalTime LocalTime() = 0;
  // The per-computer identity text sent inside the system text (letters only, stable across runs).
  virtual std::string ComputerIdentity() = 0;
  // Creates (or opens) the named mutex asking for initial ownership; nullptr when it cannot.
  virtual std::unique_ptr<INamedMutex> CreateNamedMutex(const std::string& Name) = 0;
};

}  // namespace murmo
