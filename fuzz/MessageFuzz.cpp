// Wire text to message: VOQDecrypt of arbitrary wire text under an arbitrary key, FromString of
// arbitrary text. Properties: deciphering what was enciphered gives it back (any key, any bytes);
// the text form of a parsed message parses to the same message.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"

using namespace murmo;
using murmo::fuzz::Check;

namespace {

std::string Describe(const TVOQMessage& Msg) {
  return "type " + std::to_string(Msg.MessageType) + " seqtype " +
         std::to_string(Msg.SequenceType) + " seq " + std::to_string(Msg.SequenceNumber) +
         " channel " + std::to_string(Msg.Channel) + " data [" + Msg.Data + "]";
}

void ParseRoundTrip(std::string_view Text) {
  TVOQMessage Parsed;
  try {
    Parsed.FromString(Text);
  } catch (const std::exception&) {
    return;  // a type field that is not a number of 1..73 is raised, as the frame handling expects
  }
  if (Parsed.MessageType == 0 || Parsed.Channel < 0) return;
  const std::string Form = Parsed.ToString();
  TVOQMessage Again;
  Again.FromString(Form);  // must not raise: the form was written by ToString
  const bool Same = Again.MessageType == Parsed.MessageType && Again.Data == Parsed.Data &&
                    Again.SequenceType == Parsed.SequenceType &&
                    Again.SequenceNumber == Parsed.SequenceNumber &&
                    Again.Channel == Parsed.Channel;
  Check(Same, "ToString of a parsed message parses to the same message",
        Describe(Parsed) + "\n" + Form + "\n" + Describe(Again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TInput In(Data, Size);
  const std::string Key(In.Text(64));
  const std::string_view Rest = In.All();

  // Round trip of the cipher: any bytes under any non-empty key.
  if (!Key.empty()) {
    const std::string Wire = VOQEncrypt(Rest, Key);
    Check(Wire.size() == 2 * Rest.size() + 6, "wire text is 2n + 6 hex digits", Wire);
    std::string Back;
    try {
      Back = VOQDecrypt(Wire, Key);
    } catch (const std::exception& Failure) {
      fuzz::PropertyFailed("deciphering what was enciphered raised", Failure.what());
    }
    Check(Back == Rest, "deciphering what was enciphered gives it back", Wire);
  }

  // Arbitrary wire text: deciphered or refused, and the plain text parsed like a received frame.
  try {
    const std::string Plain = VOQDecrypt(Rest, Key.empty() ? std::string_view("8.6.4.2") : Key);
    ParseRoundTrip(Plain);
  } catch (const std::exception&) {
  }
  // The input itself as a text form.
  ParseRoundTrip(Rest);
  try {
    (void)TVOQMessage::CreateFromEncryptedString(Rest, Key.empty() ? "127.0.0.1" : Key);
  } catch (const std::exception&) {
  }
  return 0;
}
