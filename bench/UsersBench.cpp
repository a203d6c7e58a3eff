// The user list at the size of a crowded room: loading a full list message and sorting it.
#include <benchmark/benchmark.h>

#include <clocale>
#include <random>
#include <string>

#include "users/VoqClientList.h"

namespace {

using murmo::TVOQCLientItem;
using murmo::TVOQclientList;

constexpr int kUsers = 5000;

// A list message of kUsers users in random order: some TD, some starred, realistic field sizes.
std::string ListMessage() {
  std::mt19937 Random(2026);
  std::string Data;
  for (int Index = 0; Index < kUsers; ++Index) {
    TVOQCLientItem Item;
    Item.Name = "user" + std::to_string(Random() % 1000000) + "_" + std::to_string(Index);
    Item.DisplayName = (Random() % 2 ? "Player" : "player") + std::to_string(Random() % 100000);
    Item.Starred = Random() % 10 == 0;
    Item.RoleTag = Random() % 50 == 0 ? "TD" : "member";
    Item.Rank = std::to_string(Random() % 3000);
    Item.ClientType = murmo::ctC;
    Item.Avatar = "avatars/a" + std::to_string(Random() % 500) + ".png";
    Item.IPAddress =
        "10.0." + std::to_string(Random() % 256) + "." + std::to_string(Random() % 256);
    Item.SystemInfo = "(2.5.1.2600)XYZABCDEFGXYZ";
    Item.IconAndLabel = "3-Gold";
    Item.Channel = 12;
    Data += Item.ToLoginDataString();
    Data += ';';
  }
  return Data;
}

void BM_ProcessClientListMsg(benchmark::State& State) {
  const std::string Data = ListMessage();
  TVOQclientList List;
  for (auto _ : State) {
    List.ProcessClientListMsg(Data);
    benchmark::DoNotOptimize(List.Count());
  }
  State.SetItemsProcessed(State.iterations() * kUsers);
}
BENCHMARK(BM_ProcessClientListMsg)->Unit(benchmark::kMillisecond);

// Sorted under the environment's locale, as the hosts run.
void BM_ClientListSort(benchmark::State& State) {
  std::setlocale(LC_ALL, "");
  const std::string Data = ListMessage();
  TVOQclientList List;
  for (auto _ : State) {
    State.PauseTiming();
    List.ProcessClientListMsg(Data);
    State.ResumeTiming();
    List.Sort();
    benchmark::DoNotOptimize(List.Items(0));
  }
  State.SetItemsProcessed(State.iterations() * kUsers);
}
BENCHMARK(BM_ClientListSort)->Unit(benchmark::kMillisecond);

}  // namespace
