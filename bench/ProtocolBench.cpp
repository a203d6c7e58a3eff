// Wire messages: enciphering a chat message, deciphering and parsing a frame, and the hex codec next to
// a plain memory copy of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"

namespace murmo {
namespace {

// Used both to encipher and to decipher, so the decipher benchmarks read back what was written.
constexpr const char* Key = "192.168.100.200";

// A chat line whose text form is 200 bytes.
TVOQMessage TypicalChatLine() {
  TVOQMessage Message(mtChatLine, 5);
  Message.SequenceNumber = 1234;
  Message.Data = "Annabelle,";
  // Data starts at 10 characters. If ToString then gives N bytes, Data grows by 200 − N 'x'
  // characters, so the text form totals 200 only while each Data byte adds one byte to it.
  Message.Data.resize(200 - Message.ToString().size(), 'x');
  // Spaces at 10, 17, 24 and so on split the filler into seven-character words.
  for (size_t I = 10; I < Message.Data.size(); I += 7) Message.Data[I] = ' ';
  return Message;
}

std::string Filled(size_t Size) {
  std::string Text(Size, '\0');
  // The pattern wraps to a char: I=0 gives 7, I=1 gives 138, and I=2 gives 269 mod 256 = 13.
  for (size_t I = 0; I < Size; ++I) Text[I] = static_cast<char>(I * 131 + 7);
  return Text;
}

void BM_VOQEncrypt200(benchmark::State& State) {
  const std::string Text = TypicalChatLine().ToString();
  for (auto _ : State) benchmark::DoNotOptimize(VOQEncrypt(Text, Key));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_VOQEncrypt200);

// Appends into one Out kept across iterations, set beside BM_VOQEncrypt200, which returns a new
// string each call.
void BM_VOQEncryptAppend200(benchmark::State& State) {
  const std::string Text = TypicalChatLine().ToString();
  std::string Out;
  for (auto _ : State) {
    Out.clear();
    VOQEncryptAppend(Out, Text, Key);
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_VOQEncryptAppend200);

void BM_DecryptAndParse200(benchmark::State& State) {
  const std::string Frame = VOQEncrypt(TypicalChatLine().ToString(), Key);
  for (auto _ : State) {
    TVOQMessage Message;
    // Each round builds a fresh message and parses a newly deciphered copy of the same frame.
    Message.FromString(VOQDecrypt(Frame, Key));
    benchmark::DoNotOptimize(Message.MessageType);
    benchmark::DoNotOptimize(Message.Data.data());
  }
  // Counts half of the frame size less 6 as processed bytes. For example, a 406-character frame
  // counts as 200.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * (Frame.size() - 6) / 2));
}
BENCHMARK(BM_DecryptAndParse200);

void BM_CreateFromEncryptedString200(benchmark::State& State) {
  const std::string Frame = VOQEncrypt(TypicalChatLine().ToString(), Key);
  // The same work as BM_DecryptAndParse200 through the single entry point, for comparison.
  for (auto _ : State) benchmark::DoNotOptimize(TVOQMessage::CreateFromEncryptedString(Frame, Key));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * (Frame.size() - 6) / 2));
}
BENCHMARK(BM_CreateFromEncryptedString200);

constexpr size_t BlockSize = 64 * 1024;

void BM_EncodeToHex64K(benchmark::State& State) {
  const std::string Block = Filled(BlockSize);
  for (auto _ : State) benchmark::DoNotOptimize(EncodeToHex(Block));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * BlockSize));
}
BENCHMARK(BM_EncodeToHex64K);

void BM_DecodeFromHex64K(benchmark::State& State) {
  const std::string Hex = EncodeToHex(Filled(BlockSize));
  for (auto _ : State) benchmark::DoNotOptimize(DecodeFromHex(Hex));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * BlockSize));
}
BENCHMARK(BM_DecodeFromHex64K);

// A plain copy of the same 64 KiB block, as a baseline for the hex codec rates.
void BM_Memcpy64K(benchmark::State& State) {
  const std::string Block = Filled(BlockSize);
  std::string Copy(BlockSize, '\0');
  for (auto _ : State) {
    std::memcpy(Copy.data(), Block.data(), BlockSize);
    benchmark::DoNotOptimize(Copy.data());
    // Makes the copy count as written memory, so it is not dropped as dead.
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * BlockSize));
}
BENCHMARK(BM_Memcpy64K);

}  // namespace
}  // namespace murmo
