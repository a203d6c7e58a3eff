// Bounded runs of a real io_context for loopback tests: run until a condition holds, or until every
// operation has finished, never longer than a deadline. Header only; needs Boost.Asio.
#pragma once

#include <chrono>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace murmo::testkit {

inline constexpr std::chrono::milliseconds LoopTimeout{5000};

// Runs handlers one at a time until Done() holds (checked before the first and after each one) or
// Timeout passes. True when Done() held.
template <class TPredicate>
bool LoopUntil(boost::asio::io_context& Io, TPredicate Done,
               std::chrono::milliseconds Timeout = LoopTimeout) {
  auto Deadline = std::chrono::steady_clock::now() + Timeout;
  auto Guard = boost::asio::make_work_guard(Io);
  if (Io.stopped()) Io.restart();
  while (!Done()) {
    auto Now = std::chrono::steady_clock::now();
    if (Now >= Deadline) return false;
    Io.run_one_for(Deadline - Now);
  }
  return true;
}

// Runs until no operation is left (every completion handler, cancelled ones included, has run) or
// Timeout passes. True when the loop ran out of work.
inline bool LoopUntilIdle(boost::asio::io_context& Io,
                          std::chrono::milliseconds Timeout = LoopTimeout) {
  if (Io.stopped()) Io.restart();
  Io.run_for(Timeout);
  return Io.stopped();
}

}  // namespace murmo::testkit
