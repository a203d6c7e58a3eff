// The production control channel: one TMurmo behind the host command protocol (TControlSession),
// exactly as murmo-host serves it on stdio.
#pragma once

#include "ControlChannel.h"
#include "ControlSession.h"

namespace murmo {

class IPlatform;

class TMurmoChannel final : public IControlChannel {
 public:
  TMurmoChannel(IPlatform& Platform, const TSessionOptions& Options, std::function<void(std::string)> Output);
  void HandleCommand(std::string_view Json) override;

 private:
  TControlSession Session;
};

// A factory of TMurmoChannel over Platform (which must outlive every channel it makes).
TControlFactory MurmoChannelFactory(IPlatform& Platform, TSessionOptions Options);

}  // namespace murmo
