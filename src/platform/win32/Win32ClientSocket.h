// TWin32ClientSocket: the asynchronous TCP client socket of the Win32 platform, on Windows Sockets
// with window-message notification (WSAAsyncSelect) and asynchronous name look-up
// (WSAAsyncGetHostByName), both delivered to the platform's notification window. Owned by whoever
// asked the platform for it; used on the host's user-interface thread only. Notifications run from
// that window's procedure or, for Close and SendText, synchronously inside the caller's call; a
// handler may destroy the socket.
#pragma once

#include <winsock2.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace murmo {

// Contract beyond IClientSocket:
//  - A failed look-up (an empty host included) raises OnDisconnect, never OnError.
//  - Error codes are Windows Sockets codes. For failures found by notifications there is no caller
//    to throw to: the code is dropped.
//  - Bytes the system does not take at once are queued and written in order on FD_WRITE. Close and
//    destruction close the socket gracefully; bytes still queued by this object are dropped.
//  - OnRead fires when bytes are available (also just before OnDisconnect when the peer closed and
//    bytes are still unread).
class TWin32ClientSocket final : public IClientSocket {
 public:
  TWin32ClientSocket();
  ~TWin32ClientSocket() override;
  TWin32ClientSocket(const TWin32ClientSocket&) = delete;
  TWin32ClientSocket& operator=(const TWin32ClientSocket&) = delete;

  void SetHost(const std::string& Host) override { FHost = Host; }
  std::string Host() const override { return FHost; }
  void SetPort(int Port) override { FPort = Port; }
  int Port() const override { return FPort; }
  void Activate() override;
  bool Connected() const override;
  void Close() override;
  void SendText(std::string_view Bytes) override;
  std::string ReceiveText() override;

 private:
  struct TLink;

  void LookupDone(const std::shared_ptr<TLink>& Link, int Error, const char* HostEntry);
  void StartConnect(const std::shared_ptr<TLink>& Link, unsigned long Address);
  void SocketEvent(const std::shared_ptr<TLink>& Link, int Event, int Error);
  void FlushQueue();
  // Closes and forgets the current link; no notification.
  void Release();
  // Releases the link, then raises OnDisconnect if it was connected (and this object still exists).
  void EndConnected();
  // Raises OnError; true when this object survived the handler.
  bool RaiseError(TErrorEvent Kind, int& Code);

  std::string FHost;
  int FPort = 0;
  std::shared_ptr<TLink> Link;
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

}  // namespace murmo
