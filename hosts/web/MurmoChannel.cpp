/*
 * Adapts a TControlSession to IControlChannel: commands go to HandleLine, and each line the
 * session emits reaches Output.
 */
#include "MurmoChannel.h"

namespace murmo {

TMurmoChannel::TMurmoChannel(IPlatform& Platform, const TSessionOptions& Options,
                             std::function<void(std::string)> Output)
    : Session(Platform, Options, [Output = std::move(Output)](const std::string& Line) { Output(Line); }) {}

void TMurmoChannel::HandleCommand(std::string_view Json) { Session.HandleLine(Json); }

TControlFactory MurmoChannelFactory(IPlatform& Platform, TSessionOptions Options) {
  // Options is stored in the factory and given to every channel it makes.
  return [&Platform, Options = std::move(Options)](std::function<void(std::string)> Output) {
    return std::make_unique<TMurmoChannel>(Platform, Options, std::move(Output));
  };
}

}  // namespace murmo
