// TAsioClientSocket: the asynchronous TCP client socket of the posix platform, on Boost.Asio.
// Owned by whoever asked the platform for it; borrows the host's io_context, which must outlive it.
// Runs on the io_context's one thread; every notification is raised from a completion handler of
// that loop or, for Close and SendText, synchronously inside the caller's call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "platform/Platform.h"

namespace murmo {

// Contract beyond IClientSocket:
//  - A failed name look-up raises OnDisconnect (never OnError), though the socket never connected;
//    an empty host is a failed look-up. An asynchronous write failure is handled like a receive
//    failure, with eeSend.
//  - Error codes are errno values. For failures found by asynchronous completions there is no
//    caller to throw to, so the code is dropped after the socket has been closed.
//  - Close ends the connection gracefully, detached from the owner: it writes whatever was still
//    queued, sends its end of the stream and waits for the peer's (a few seconds at most) before
//    releasing it. Destruction does the same without any notification.
//  - OnRead fires only when bytes were received; they wait in an internal buffer that ReceiveText
//    drains together with whatever else the operating system holds.
class TAsioClientSocket final : public IClientSocket {
 public:
  explicit TAsioClientSocket(boost::asio::io_context& Io);
  ~TAsioClientSocket() override;
  TAsioClientSocket(const TAsioClientSocket&) = delete;
  TAsioClientSocket& operator=(const TAsioClientSocket&) = delete;

  void SetHost(const std::string& Host) override { FHost = Host; }
  std::string Host() const override { return FHost; }
  void SetPort(int Port) override { FPort = Port; }
  int Port() const override { return FPort; }
  void Activate() override;
  bool Connected() const override;
  void Close() override;
  void SendText(std::string_view Bytes) override;
  std::string ReceiveText() override;

  // Bytes handed to SendText that the operating system has not taken yet.
  std::size_t QueuedBytes() const;

 private:
  struct TLink;
  friend struct TLink;

  static void StartReadWait(const std::shared_ptr<TLink>& Link);
  static void StartWrite(const std::shared_ptr<TLink>& Link);
  static void Linger(const std::shared_ptr<TLink>& Link);
  static void DiscardUntilEnd(const std::shared_ptr<TLink>& Link);
  void OnReadable(const std::shared_ptr<TLink>& Link);
  // Reads what the operating system holds into ReadBuffer, up to a cap; true when the stream ended
  // or failed (Failure then says how; end of stream leaves it clear).
  bool Drain(TLink& Link, boost::system::error_code& Failure);
  // Detaches the current link from this object; Graceful lets a connection linger (see Close).
  void Release(bool Graceful);
  // The end of a connected link found by a completion handler: error notification (if Failure),
  // then the disconnect notification if the link is still this object's.
  void EndLink(const std::shared_ptr<TLink>& Link, boost::system::error_code Failure,
               TErrorEvent Kind);

  boost::asio::io_context& Io;
  std::string FHost;
  int FPort = 0;
  std::shared_ptr<TLink> Link;  // the current attempt or connection; null when idle
  std::string ReadBuffer;       // received bytes not yet taken by ReceiveText
  // Cleared by the destructor; notifications raised synchronously check it before going on.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

}  // namespace murmo
