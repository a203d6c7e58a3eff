// Chat presentation: formatting a typical received line into HTML fragments, and the profanity test
// of a typed line.
#include <benchmark/benchmark.h>

#include <string>

#include "presentation/ChatHandler.h"
#include "presentation/VOQProfanityFilter.h"
#include "protocol/VOQMessage.h"
#include "users/VOQLocalUser.h"

namespace murmo {
namespace {

// 80 characters with a web link and an emoticon code.
constexpr const char* TypicalLine =
    "hey all, new map is up at http://www.example.com/maps :) see you all in the hall";

// 20 words, none of them listed.
constexpr const char* TwentyWords =
    "well played everyone that last round was close, shall we try the desert map again after a "
    "short break now";

// A formatter with a local user whose output is collected in Html, as the control collects it.
struct TFormatter {
  TVOQLocalUser User;
  TChatHandler Handler;
  std::string Html;

  TFormatter() {
    Handler.SetLocalUser(User);
    Html.reserve(4096);
    Handler.OnOutput = [this](const std::string& Fragment) { Html += Fragment; };
  }
};

void BM_AddChatLine80(benchmark::State& State) {
  TFormatter Formatter;
  const std::string Line = TypicalLine;
  for (auto _ : State) {
    Formatter.Html.clear();
    Formatter.Handler.AddChatLine(Line, *Formatter.Handler.Options->regularFont);
    benchmark::DoNotOptimize(Formatter.Html.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Line.size()));
}
BENCHMARK(BM_AddChatLine80);

// A received chat line from another player, as the control shows it: the name section, the
// placeholder for "::", fourteen words and an emoticon.
void BM_DisplayChatMessage(benchmark::State& State) {
  TFormatter Formatter;
  TVOQMessage Msg(mtChatLine, 5);
  Msg.Data = "Bob,good evening everyone, the new map is up :) see you in the hall";
  for (auto _ : State) {
    Formatter.Html.clear();
    Formatter.Handler.DisplayMessage(Msg);
    benchmark::DoNotOptimize(Formatter.Html.data());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_DisplayChatMessage);

void BM_ContainsProfanity20Words(benchmark::State& State) {
  LoadProfanityList();
  const std::string Line = TwentyWords;
  for (auto _ : State) benchmark::DoNotOptimize(ContainsProfanity(Line));
}
BENCHMARK(BM_ContainsProfanity20Words);

}  // namespace
}  // namespace murmo
