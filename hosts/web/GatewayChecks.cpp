/*
 * Implements the gateway's origin and chat-server checks using ASCII case-insensitive compares.
 * PageHostsFor builds the Host values that OriginAllowed accepts. LauncherServerHost runs the
 * control's own launcher parser, so the server it checks is the one the control would read.
 */
#include "GatewayChecks.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "Charset.h"
#include "control/ChatActiveXInputs.h"

namespace murmo {

namespace {

bool EqualsIgnoreCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

bool IsLoopback(std::string_view Address) { return Address.starts_with("127.") || Address == "::1"; }

}  // namespace

std::vector<std::string> PageHostsFor(std::string_view ListenAddress, unsigned short Port) {
  std::string Name(ListenAddress);
  if (Name.find(':') != std::string::npos) Name = "[" + Name + "]";
  std::vector<std::string> Hosts{Name + ":" + std::to_string(Port)};
  if (IsLoopback(ListenAddress)) Hosts.push_back("localhost:" + std::to_string(Port));
  if (Port == 80) {
    // Count is fixed before the loop, so the copies without a port are not copied again. rfind
    // keeps the colons inside "[::1]".
    const size_t Count = Hosts.size();
    for (size_t I = 0; I < Count; ++I) Hosts.push_back(Hosts[I].substr(0, Hosts[I].rfind(':')));
  }
  return Hosts;
}

bool OriginAllowed(std::string_view Origin, std::string_view Host, const std::vector<std::string>& PageHosts) {
  if (Host.empty() || Origin.empty()) return false;
  const bool KnownHost = std::any_of(PageHosts.begin(), PageHosts.end(),
                                     [&](const std::string& Page) { return EqualsIgnoreCase(Page, Host); });
  if (!KnownHost) return false;
  constexpr std::string_view Scheme = "http://";
  // The length check makes the match exact, so an Origin with an added path or port is refused.
  return Origin.size() == Scheme.size() + Host.size() && EqualsIgnoreCase(Origin.substr(0, Scheme.size()), Scheme) &&
         EqualsIgnoreCase(Origin.substr(Scheme.size()), Host);
}

bool ServerAllowed(std::string_view ServerHost, const std::vector<std::string>& AllowedServers) {
  if (ServerHost.empty()) return false;
  return std::any_of(AllowedServers.begin(), AllowedServers.end(),
                     [&](const std::string& Allowed) { return EqualsIgnoreCase(Allowed, ServerHost); });
}

std::optional<std::string> LauncherServerHost(std::string_view LauncherText) {
  // The page's text reaches the control as Windows-1252, so it is read here the same way; "RANDOM"
  // names need no real tick.
  TLauncherInput Input;
  try {
    // Any exception from parsing means the control would refuse the text, so no server is
    // returned.
    Input.Parse(ProtocolToControl(TCharset::Windows1252, LauncherText), [] { return 0u; });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return Windows1252ToUtf8(Input.ServerHost);
}

}  // namespace murmo
