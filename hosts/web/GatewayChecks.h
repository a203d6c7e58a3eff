// The checks that keep murmo-web from being driven by other sites' pages or used as an open proxy:
// a WebSocket is accepted only from the page's own origin, and a control may only be pointed at a
// chat server on the gateway's allow-list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo {

// The Host header values the page is served under: "ADDR:PORT" of the listening socket and, when it
// listens on a loopback address, "localhost:PORT"; port 80 is also accepted without ":80".
std::vector<std::string> PageHostsFor(std::string_view ListenAddress, unsigned short Port);

// True when a WebSocket upgrade comes from the gateway's own page: Host is one of PageHosts and Origin
// is exactly "http://" + Host (letter case of scheme and name aside). A missing Origin is refused.
bool OriginAllowed(std::string_view Origin, std::string_view Host, const std::vector<std::string>& PageHosts);

// True when ServerHost is on AllowedServers (names compared ignoring ASCII letter case, nothing trimmed).
bool ServerAllowed(std::string_view ServerHost, const std::vector<std::string>& AllowedServers);

// The chat server a launcher string names (its third field, after decoding the "#" form), read with
// the control's own launcher parser; nullopt when the control would refuse the string anyway.
std::optional<std::string> LauncherServerHost(std::string_view LauncherText);

}  // namespace murmo
