// TVOQLocalUser: the user of this control, described by the same login data string as other users
// plus the chat server it talks to. Owned by the control; the connection manager and the chat
// formatter borrow it. Its IPAddress is also the cipher key. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "users/VOQClientItem.h"

namespace murmo {

class TVOQLocalUser : public TVOQCLientItem {
 public:
  std::string ServerHost;
  // Set to the chat port (10255) by the control together with ServerHost.
  int32_t ServerPort = 0;

  TVOQLocalUser() = default;
  ~TVOQLocalUser() override;
};

}  // namespace murmo
