// Relay speed of the chat server: the server on one thread, murmo-load's clients on another, over
// loopback on 127.0.0.57. Saturated: ten senders keep 200 lines in flight for one second; the time
// is the span from the first line sent to the last line received, and the counter is deliveries per
// second.
#include <benchmark/benchmark.h>

#include <thread>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "ChatServer.h"
#include "LoadGenerator.h"

namespace murmo {
namespace {

constexpr const char* BenchAddress = "127.0.0.57";

void BM_ServerRelaySaturated(benchmark::State& State) {
  boost::asio::io_context Io(1);
  TServerOptions Options;
  Options.ListenAddress = BenchAddress;
  Options.FloodLines = 0;
  TChatServer Server(
      Io, Options,
      std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
  Server.Start();
  std::thread Loop([&] { Io.run(); });

  TLoadOptions Load;
  Load.ServerAddress = BenchAddress;
  Load.Clients = static_cast<int>(State.range(0));
  Load.Senders = 10;
  Load.Rate = 0;
  Load.InFlight = 200;
  Load.Seconds = 1;
  uint64_t Delivered = 0;
  double Seconds = 0;
  for (auto _ : State) {
    const TLoadResult Result = RunLoad(Load);
    if (!Result.Error.empty() || Result.Lost != 0) {
      State.SkipWithError(Result.Error.empty() ? "lines were lost" : Result.Error.c_str());
      break;
    }
    State.SetIterationTime(Result.SendSeconds);
    Delivered += Result.Delivered;
    Seconds += Result.SendSeconds;
  }
  State.counters["deliveries/s"] = Seconds > 0 ? static_cast<double>(Delivered) / Seconds : 0;
  boost::asio::post(Io, [&] { Server.Stop(); });
  Loop.join();
}
BENCHMARK(BM_ServerRelaySaturated)
    ->Arg(10)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murmo
