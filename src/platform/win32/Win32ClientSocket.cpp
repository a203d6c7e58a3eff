/*
 * Implements the Windows client socket on Winsock's window-message notifications. Activate
 * registers a message for the asynchronous name look-up, LookupDone takes its result, and
 * StartConnect opens a socket whose events arrive through a second registered message at
 * SocketEvent. Each attempt is a TLink held by shared pointer; message handlers hold it weakly and
 * drop any message whose link is no longer the current one. Writes go straight to the socket, and
 * what would block is queued for FD_WRITE to flush in order. Alive is shared with the handlers, so
 * a notification that destroys the object is noticed before members are touched again.
 */
#include "platform/win32/Win32ClientSocket.h"

#include <ws2tcpip.h>

#include <vector>

#include "platform/win32/Win32Dispatch.h"

namespace murmo {

struct TWin32ClientSocket::TLink {
  SOCKET Socket = INVALID_SOCKET;
  UINT SocketMessage = 0;  // registered while the socket is open
  bool Connected = false;
  std::string WriteQueue;  // bytes the system has not taken yet
};

namespace {

// Keeps the look-up buffer until its completion message arrives, even after the attempt was
// dropped: the system writes into it until then.
struct TLookup {
  // MAXGETHOSTSTRUCT is the buffer size WSAAsyncGetHostByName requires for its hostent result.
  std::vector<char> Buffer = std::vector<char>(MAXGETHOSTSTRUCT);
  UINT Message = 0;
};

}  // namespace

TWin32ClientSocket::TWin32ClientSocket() {
  WSADATA Data;
  // Each socket object holds its own Winsock reference, which the destructor's WSACleanup returns.
  WSAStartup(MAKEWORD(2, 2), &Data);
}

TWin32ClientSocket::~TWin32ClientSocket() {
  *Alive = false;
  Release();
  WSACleanup();
}

bool TWin32ClientSocket::Connected() const {
  return Link && Link->Connected;
}

void TWin32ClientSocket::Release() {
  // Link is cleared before any system call, so Connected is already false by the time a caller
  // raises notifications.
  std::shared_ptr<TLink> Old = std::move(Link);
  Link.reset();
  if (!Old) return;
  if (Old->SocketMessage) {
    if (TNotifyWindow* Window = TNotifyWindow::ForThread())
      Window->UnregisterMessage(Old->SocketMessage);
    Old->SocketMessage = 0;
  }
  if (Old->Socket != INVALID_SOCKET) {
    // Stop the notifications, then close gracefully in the background.
    WSAAsyncSelect(Old->Socket, nullptr, 0, 0);
    shutdown(Old->Socket, SD_SEND);
    closesocket(Old->Socket);
    Old->Socket = INVALID_SOCKET;
  }
  Old->Connected = false;
}

void TWin32ClientSocket::EndConnected() {
  bool WasConnected = Connected();
  Release();
  if (WasConnected && OnDisconnect) OnDisconnect(*this);
}

// Code is passed by reference so the handler may change it. The result is false when the handler
// destroyed this object, and the caller must then touch no member.
bool TWin32ClientSocket::RaiseError(TErrorEvent Kind, int& Code) {
  std::shared_ptr<bool> Living = Alive;
  if (OnError) OnError(*this, Kind, Code);
  return *Living;
}

void TWin32ClientSocket::Activate() {
  if (Connected()) return;
  Release();
  TNotifyWindow* Window = TNotifyWindow::ForThread();
  if (!Window) throw ESocketError("No notification window for the socket", 0);
  auto NewLink = std::make_shared<TLink>();
  Link = NewLink;
  std::weak_ptr<TLink> Weak = NewLink;
  std::weak_ptr<bool> Living = Alive;

  auto Lookup = std::make_shared<TLookup>();
  Lookup->Message = Window->RegisterMessage([this, Weak, Living, Lookup](WPARAM, LPARAM LParam) {
    TLookup& Done = *Lookup;
    // The local copy keeps the buffer valid even if unregistering drops the lambda's own copy.
    std::shared_ptr<TLookup> KeepUntilReturn = Lookup;
    if (TNotifyWindow* Owner = TNotifyWindow::ForThread()) Owner->UnregisterMessage(Done.Message);
    std::shared_ptr<TLink> Current = Weak.lock();
    // Messages that arrive after destruction, after a newer Activate or after Close are dropped,
    // though the message was still unregistered above.
    if (Living.expired() || !Current || Current != Link) return;
    int Error = WSAGETASYNCERROR(LParam);
    // On failure no buffer is passed, and LookupDone treats that like an unresolved host.
    LookupDone(Current, Error, Error ? nullptr : Done.Buffer.data());
  });

  if (FHost.empty()) {
    // Nothing to look up: the look-up fails, reported from the window like any other.
    PostMessageA(Window->Handle(), Lookup->Message, 0, WSAMAKEASYNCREPLY(0, WSAHOST_NOT_FOUND));
    return;
  }
  HANDLE Task =
      WSAAsyncGetHostByName(Window->Handle(), Lookup->Message, FHost.c_str(), Lookup->Buffer.data(),
                            static_cast<int>(Lookup->Buffer.size()));
  if (!Task) {
    // A request that cannot start posts its error the same way, so the failure is still reported
    // from the window and never inside Activate.
    PostMessageA(Window->Handle(), Lookup->Message, 0,
                 WSAMAKEASYNCREPLY(0, static_cast<WORD>(WSAGetLastError())));
  }
}

void TWin32ClientSocket::LookupDone(const std::shared_ptr<TLink>& Current, int Error,
                                    const char* HostEntry) {
  unsigned long Address = INADDR_NONE;
  if (!Error && HostEntry) {
    auto* Entry = reinterpret_cast<const hostent*>(HostEntry);
    // Only the first IPv4 address is used; any other address family counts as a failed look-up.
    if (Entry->h_addrtype == AF_INET && Entry->h_addr_list && Entry->h_addr_list[0])
      Address = *reinterpret_cast<const unsigned long*>(Entry->h_addr_list[0]);
  }
  if (Address == INADDR_NONE) {
    // A failed look-up closes the socket, which reports the end of the attempt.
    Release();
    if (OnDisconnect) OnDisconnect(*this);
    return;
  }
  StartConnect(Current, Address);
}

void TWin32ClientSocket::StartConnect(const std::shared_ptr<TLink>& Current,
                                      unsigned long Address) {
  TNotifyWindow* Window = TNotifyWindow::ForThread();
  Current->Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int Code = 0;
  if (Current->Socket == INVALID_SOCKET) {
    Code = WSAGetLastError();
  } else {
    std::weak_ptr<TLink> Weak = Current;
    Current->SocketMessage = Window->RegisterMessage([this, Weak](WPARAM, LPARAM LParam) {
      std::shared_ptr<TLink> Live = Weak.lock();
      if (!Live || Live != Link) return;
      SocketEvent(Live, WSAGETSELECTEVENT(LParam), WSAGETSELECTERROR(LParam));
    });
    if (WSAAsyncSelect(Current->Socket, Window->Handle(), Current->SocketMessage,
                       FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      Code = WSAGetLastError();
    } else {
      sockaddr_in Peer{};
      Peer.sin_family = AF_INET;
      Peer.sin_port = htons(static_cast<u_short>(FPort));
      Peer.sin_addr.s_addr = Address;
      // WSAAsyncSelect has made the socket non-blocking, so connect normally reports
      // WSAEWOULDBLOCK and the outcome arrives later as FD_CONNECT.
      if (connect(Current->Socket, reinterpret_cast<sockaddr*>(&Peer), sizeof Peer) != 0 &&
          WSAGetLastError() != WSAEWOULDBLOCK)
        Code = WSAGetLastError();
    }
  }
  if (Code) {
    // Releasing before raising the error means a handler that calls Activate again starts from an
    // idle socket.
    Release();
    RaiseError(TErrorEvent::eeConnect, Code);
  }
}

void TWin32ClientSocket::SocketEvent(const std::shared_ptr<TLink>& Current, int Event, int Error) {
  std::shared_ptr<bool> Living = Alive;
  switch (Event) {
    case FD_CONNECT:
      if (Error) {
        Release();
        RaiseError(TErrorEvent::eeConnect, Error);
        return;
      }
      Current->Connected = true;
      if (OnConnect) OnConnect(*this);
      return;
    case FD_READ:
      // FD_READ only prompts OnRead; the bytes are taken by ReceiveText.
      if (Current->Connected && OnRead) OnRead(*this);
      return;
    case FD_WRITE:
      if (Current->Connected) FlushQueue();
      return;
    case FD_CLOSE: {
      if (!Current->Connected) return;
      u_long Pending = 0;
      // Bytes still unread when the peer closes get one last OnRead before the disconnect. The
      // checks after it stop if that handler destroyed the object or closed or replaced the link.
      if (ioctlsocket(Current->Socket, FIONREAD, &Pending) == 0 && Pending > 0 && OnRead) {
        OnRead(*this);
        if (!*Living || Link != Current) return;
      }
      if (Error) {
        if (!RaiseError(TErrorEvent::eeReceive, Error) || Link != Current) return;
      }
      EndConnected();
      return;
    }
    default:
      return;
  }
}

void TWin32ClientSocket::Close() {
  EndConnected();
}

void TWin32ClientSocket::FlushQueue() {
  while (Link && Link->Connected && !Link->WriteQueue.empty()) {
    std::string& Queue = Link->WriteQueue;
    // send may take only part of the queue; the sent prefix is erased and the loop goes on until
    // the system would block.
    int Sent = send(Link->Socket, Queue.data(), static_cast<int>(Queue.size()), 0);
    if (Sent > 0) {
      Queue.erase(0, static_cast<size_t>(Sent));
      continue;
    }
    int Code = WSAGetLastError();
    if (Code == WSAEWOULDBLOCK) return;
    // If the error handler destroyed the object, nothing more is touched; otherwise the connection
    // ends unless the handler already closed it.
    if (!RaiseError(TErrorEvent::eeSend, Code)) return;
    if (Connected()) EndConnected();
    return;
  }
}

void TWin32ClientSocket::SendText(std::string_view Bytes) {
  if (!Connected()) return;
  // Bytes queued earlier must go first, so new ones join the tail and FD_WRITE sends them in
  // order.
  if (!Link->WriteQueue.empty()) {
    Link->WriteQueue.append(Bytes);
    return;
  }
  const char* Data = Bytes.data();
  size_t Left = Bytes.size();
  while (Left > 0) {
    int Sent = send(Link->Socket, Data, static_cast<int>(Left), 0);
    if (Sent > 0) {
      Data += Sent;
      Left -= static_cast<size_t>(Sent);
      continue;
    }
    int Code = WSAGetLastError();
    if (Code == WSAEWOULDBLOCK) {
      // Only the unsent remainder is queued: of 10000 bytes, if 6000 were taken, 4000 wait for
      // FD_WRITE.
      Link->WriteQueue.assign(Data, Left);
      return;
    }
    std::shared_ptr<bool> Living = Alive;
    if (OnError) OnError(*this, TErrorEvent::eeSend, Code);
    if (*Living && Connected()) EndConnected();
    if (Code != 0) throw ESocketError("Socket write failed", Code);
    return;
  }
}

std::string TWin32ClientSocket::ReceiveText() {
  std::string Received;
  if (!Connected()) return Received;
  char Chunk[8192];
  for (;;) {
    // Reads 8 KiB at a time until recv returns 0 or an error, so one call returns everything the
    // system has buffered.
    int Got = recv(Link->Socket, Chunk, sizeof Chunk, 0);
    if (Got > 0) {
      Received.append(Chunk, static_cast<size_t>(Got));
      continue;
    }
    // 0: the peer closed (FD_CLOSE follows); WSAEWOULDBLOCK: nothing more now. Other failures are
    // reported by FD_CLOSE too.
    return Received;
  }
}

}  // namespace murmo
