#include "platform/posix/AsioClientSocket.h"

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace murmo {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// How much one read notification takes from the operating system before the loop gets a turn. Kept
// small enough that the read buffer comes from the heap's reused memory rather than fresh pages
// of its own: a fast peer is handled in many short turns, each in memory already in the cache.
constexpr std::size_t ReadCap = 128 * 1024;
constexpr std::size_t ReadChunk = 64 * 1024;
// How long a closed connection may take to write what was still queued and to see the peer's end.
constexpr std::chrono::seconds LingerLimit{5};

bool WouldBlock(const error_code& Code) {
  return Code == asio::error::would_block || Code == asio::error::try_again;
}

}  // namespace

// One attempt of the socket: look-up, connect, then the connection. Completion handlers hold it by
// shared pointer, so its buffers live until they have run; Owner is cleared when the socket closes,
// abandons or destroys the link, and every handler checks it first.
struct TAsioClientSocket::TLink {
  TLink(TAsioClientSocket& Owner, asio::io_context& Io)
      : Owner(&Owner), Resolver(Io), Socket(Io), LingerDeadline(Io) {}

  // Ends the connection for good (idempotent).
  void Shut() {
    error_code Ignored;
    Lingering = false;
    LingerDeadline.cancel();
    Resolver.cancel();
    if (Socket.is_open()) {
      Socket.shutdown(tcp::socket::shutdown_both, Ignored);
      Socket.close(Ignored);
    }
  }

  TAsioClientSocket* Owner;
  bool Connected = false;
  // Closed by its owner: writes what was queued, sends its end of the stream, then discards what
  // arrives until the peer's end, so that the operating system does not reset the connection (which
  // would drop bytes not yet delivered).
  bool Lingering = false;
  tcp::resolver Resolver;
  tcp::socket Socket;
  asio::steady_timer LingerDeadline;
  std::vector<char> Discard;
  std::string Writing;  // the bytes of the write under way; empty when none is
  std::string Pending;  // bytes queued behind it, in order
};

TAsioClientSocket::TAsioClientSocket(asio::io_context& Io) : Io(Io) {}

TAsioClientSocket::~TAsioClientSocket() {
  *Alive = false;
  Release(true);
}

void TAsioClientSocket::Activate() {
  if (Connected()) return;
  Release(false);
  auto L = std::make_shared<TLink>(*this, Io);
  Link = L;
  // A failed look-up closes the socket. An empty host fails too (rather than meaning this
  // computer).
  auto LookupFailed = [L] {
    TAsioClientSocket& S = *L->Owner;
    S.Release(false);
    if (S.OnDisconnect) S.OnDisconnect(S);
  };
  if (FHost.empty()) {
    asio::post(Io, [L, LookupFailed] {
      if (L->Owner) LookupFailed();
    });
    return;
  }
  L->Resolver.async_resolve(
      FHost, std::to_string(FPort), tcp::resolver::numeric_service,
      [L, LookupFailed](const error_code& Code, const tcp::resolver::results_type& Endpoints) {
        if (!L->Owner || Code == asio::error::operation_aborted) return;
        if (Code) {
          LookupFailed();
          return;
        }
        asio::async_connect(L->Socket, Endpoints,
                            [L](const error_code& Code, const tcp::endpoint&) {
                              if (!L->Owner || Code == asio::error::operation_aborted) return;
                              TAsioClientSocket& S = *L->Owner;
                              if (Code) {
                                S.Release(false);
                                int ErrorCode = Code.value();
                                if (S.OnError) S.OnError(S, TErrorEvent::eeConnect, ErrorCode);
                                return;
                              }
                              error_code Ignored;
                              L->Socket.set_option(tcp::no_delay(true), Ignored);
                              L->Socket.non_blocking(true, Ignored);
                              L->Connected = true;
                              StartReadWait(L);
                              if (S.OnConnect) S.OnConnect(S);
                            });
      });
}

bool TAsioClientSocket::Connected() const {
  return Link && Link->Connected;
}

void TAsioClientSocket::Close() {
  bool WasConnected = Connected();
  Release(true);
  if (WasConnected && OnDisconnect) OnDisconnect(*this);
}

void TAsioClientSocket::SendText(std::string_view Bytes) {
  error_code Failure;
  if (!Connected()) {
    Failure = asio::error::not_connected;
  } else {
    if (Bytes.empty()) return;
    TLink& L = *Link;
    if (!L.Writing.empty()) {  // a write is under way: keep the order
      L.Pending.append(Bytes);
      return;
    }
    std::size_t Written = L.Socket.write_some(asio::buffer(Bytes.data(), Bytes.size()), Failure);
    if (WouldBlock(Failure)) {
      Failure.clear();
      Written = 0;
    }
    if (!Failure) {
      if (Written < Bytes.size()) {
        L.Writing.assign(Bytes.substr(Written));
        StartWrite(Link);
      }
      return;
    }
  }
  int ErrorCode = Failure.value();
  std::shared_ptr<bool> Guard = Alive;
  if (OnError) OnError(*this, TErrorEvent::eeSend, ErrorCode);
  if (*Guard) Close();  // the handler may have closed or destroyed the socket already
  if (ErrorCode != 0) {
    throw ESocketError(
        "Socket error " + std::to_string(ErrorCode) + " (" + Failure.message() + ") on send",
        ErrorCode);
  }
}

std::string TAsioClientSocket::ReceiveText() {
  if (Connected()) {
    // The end of the stream or a failure met here is met again by the pending read wait.
    error_code Ignored;
    Drain(*Link, Ignored);
  }
  std::string Out;
  Out.swap(ReadBuffer);
  return Out;
}

std::size_t TAsioClientSocket::QueuedBytes() const {
  return Link ? Link->Writing.size() + Link->Pending.size() : 0;
}

void TAsioClientSocket::StartReadWait(const std::shared_ptr<TLink>& L) {
  L->Socket.async_wait(tcp::socket::wait_read, [L](const error_code& Code) {
    if (!L->Owner || Code == asio::error::operation_aborted) return;
    if (Code) {
      L->Owner->EndLink(L, Code, TErrorEvent::eeReceive);
      return;
    }
    L->Owner->OnReadable(L);
  });
}

void TAsioClientSocket::OnReadable(const std::shared_ptr<TLink>& L) {
  error_code Failure;
  if (Drain(*L, Failure)) {
    // The end gets a turn of its own after the read notification, so a read handler that closes,
    // reconnects or throws cannot lose it or see it inside its own call.
    asio::post(Io, [L, Failure] {
      if (L->Owner) L->Owner->EndLink(L, Failure, TErrorEvent::eeReceive);
    });
  } else {
    StartReadWait(L);
  }
  if (!ReadBuffer.empty() && OnRead) OnRead(*this);
}

bool TAsioClientSocket::Drain(TLink& L, error_code& Failure) {
  ReadBuffer.reserve(ReadCap + ReadChunk);
  while (ReadBuffer.size() < ReadCap) {
    std::size_t Old = ReadBuffer.size();
    ReadBuffer.resize(Old + ReadChunk);
    error_code Code;
    std::size_t Got = L.Socket.read_some(asio::buffer(ReadBuffer.data() + Old, ReadChunk), Code);
    ReadBuffer.resize(Old + Got);
    if (WouldBlock(Code)) return false;
    if (Code == asio::error::eof) return true;
    if (Code) {
      Failure = Code;
      return true;
    }
  }
  return false;
}

void TAsioClientSocket::StartWrite(const std::shared_ptr<TLink>& L) {
  asio::async_write(L->Socket, asio::buffer(L->Writing), [L](const error_code& Code, std::size_t) {
    if (Code) {
      if (L->Owner && Code != asio::error::operation_aborted) {
        L->Owner->EndLink(L, Code, TErrorEvent::eeSend);
      } else {
        L->Shut();
      }
      return;
    }
    L->Writing.clear();
    if (!L->Pending.empty()) {
      L->Writing.swap(L->Pending);
      StartWrite(L);
    } else if (L->Lingering) {
      Linger(L);
    }
  });
}

void TAsioClientSocket::Linger(const std::shared_ptr<TLink>& L) {
  error_code Ignored;
  L->Socket.shutdown(tcp::socket::shutdown_send, Ignored);
  L->Discard.resize(16 * 1024);
  DiscardUntilEnd(L);
}

void TAsioClientSocket::DiscardUntilEnd(const std::shared_ptr<TLink>& L) {
  L->Socket.async_read_some(asio::buffer(L->Discard), [L](const error_code& Code, std::size_t) {
    if (Code) {
      L->Shut();
      return;
    }
    DiscardUntilEnd(L);
  });
}

void TAsioClientSocket::Release(bool Graceful) {
  ReadBuffer.clear();
  if (!Link) return;
  std::shared_ptr<TLink> L = std::move(Link);
  Link.reset();
  L->Owner = nullptr;
  if (Graceful && L->Connected) {
    L->Lingering = true;
    L->LingerDeadline.expires_after(LingerLimit);
    L->LingerDeadline.async_wait([L](const error_code& Code) {
      if (Code != asio::error::operation_aborted) L->Shut();
    });
    if (L->Writing.empty()) Linger(L);  // otherwise the write under way ends in Linger
  } else {
    L->Shut();
  }
  L->Connected = false;
}

void TAsioClientSocket::EndLink(const std::shared_ptr<TLink>& L, error_code Failure,
                                TErrorEvent Kind) {
  if (Failure) {
    int ErrorCode = Failure.value();
    if (OnError) OnError(*this, Kind, ErrorCode);
    // The handler may have closed, replaced or destroyed the socket; a code it left non-zero has no
    // caller to be thrown to from a completion handler, and is dropped.
    if (L->Owner != this) return;
  }
  Release(false);
  if (OnDisconnect) OnDisconnect(*this);
}

}  // namespace murmo
