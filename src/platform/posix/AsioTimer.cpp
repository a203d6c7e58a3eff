#include "platform/posix/AsioTimer.h"

#include <chrono>

namespace murmo {

TAsioTimer::TAsioTimer(boost::asio::io_context& Io)
    : Timer(Io), Self(std::make_shared<TAsioTimer*>(this)) {}

TAsioTimer::~TAsioTimer() {
  *Self = nullptr;
  Timer.cancel();
}

void TAsioTimer::SetEnabled(bool Enabled) {
  if (Enabled == FEnabled) return;
  FEnabled = Enabled;
  Restart();
}

void TAsioTimer::SetInterval(uint32_t Milliseconds) {
  if (Milliseconds == FInterval) return;
  FInterval = Milliseconds;
  Restart();
}

void TAsioTimer::Restart() {
  ++Generation;
  Timer.cancel();
  if (!FEnabled || FInterval == 0) return;
  Timer.expires_after(std::chrono::milliseconds(FInterval));
  Wait();
}

void TAsioTimer::Wait() {
  Timer.async_wait([Self = Self, Generation = Generation](const boost::system::error_code& Code) {
    TAsioTimer* T = *Self;
    if (!T || Generation != T->Generation || Code) return;
    // The next period is armed before the handler runs, so a handler that throws leaves the timer
    // ticking; one that disables or re-times it makes this period stale.
    auto Now = std::chrono::steady_clock::now();
    auto Next = T->Timer.expiry() + std::chrono::milliseconds(T->FInterval);
    T->Timer.expires_at(Next > Now ? Next : Now + std::chrono::milliseconds(T->FInterval));
    T->Wait();
    if (T->OnTimer) T->OnTimer(*T);
  });
}

}  // namespace murmo
