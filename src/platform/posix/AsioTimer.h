// TAsioTimer: the event-loop timer of the posix platform, a periodic steady_timer.
// Owned by whoever asked the platform for it; borrows the host's io_context, which must outlive it.
// OnTimer runs on the io_context's thread; the handler may disable, re-time or destroy the timer.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/Platform.h"

namespace murmo {

// Off at creation with an interval of 1000 ms. Enabling an enabled timer changes nothing; an
// interval of 0 never fires. Ticks keep their cadence (each is due one interval after the previous
// one was due) unless the loop fell a whole interval behind; missed ticks are not made up.
class TAsioTimer final : public ITimer {
 public:
  explicit TAsioTimer(boost::asio::io_context& Io);
  ~TAsioTimer() override;
  TAsioTimer(const TAsioTimer&) = delete;
  TAsioTimer& operator=(const TAsioTimer&) = delete;

  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return FEnabled; }
  void SetInterval(uint32_t Milliseconds) override;
  uint32_t Interval() const override { return FInterval; }

 private:
  // Cancels the wait under way and starts a new period when enabled.
  void Restart();
  void Wait();

  boost::asio::steady_timer Timer;
  bool FEnabled = false;
  uint32_t FInterval = 1000;
  // Bumped by every restart; a completion of an older period is stale.
  uint64_t Generation = 0;
  // Points at this timer until it is destroyed; completion handlers check it first.
  std::shared_ptr<TAsioTimer*> Self;
};

}  // namespace murmo
