/*
 * Decides, for each message a page sends, whether to forward it to the control, answer it with an
 * error or close the session. TSessionLimits sees every message first, by size and time, before
 * any check on its content. Only after that are binary messages refused and an Inputs put checked
 * against the allow-list through ServerOf. Anything not refused is forwarded unchanged.
 */
#include "CommandGuard.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "GatewayChecks.h"

namespace murmo {

namespace {

bool IsInputs(std::string_view Name) {
  constexpr std::string_view Inputs = "inputs";
  // Only Name is lowered, so "Inputs" or "INPUTS" matches the lower-case literal.
  return Name.size() == Inputs.size() && std::equal(Name.begin(), Name.end(), Inputs.begin(), [](char A, char B) {
           return std::tolower(static_cast<unsigned char>(A)) == B;
         });
}

// The member a command names ("put", "get" or "call" value), or "" when it names none.
std::string MemberOf(const nlohmann::json& Command) {
  for (const char* Key : {"put", "get", "call"}) {
    auto It = Command.find(Key);
    if (It != Command.end() && It->is_string()) return It->get<std::string>();
  }
  return {};
}

}  // namespace

TCommandGuard::TCommandGuard(const TLimitsConfig& Limits, std::vector<std::string> AllowedServers, TServerOf ServerOf,
                             TSessionLimits::TClock::time_point Now)
    : Limits(Limits, Now), MaxMessageBytes(Limits.MaxMessageBytes), AllowedServers(std::move(AllowedServers)), ServerOf(std::move(ServerOf)) {}

std::string TCommandGuard::ErrorReply(std::string_view Name, std::string_view Message) {
  nlohmann::json Reply = {{"error", Name}, {"message", Message}};
  return Reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TCommandGuard::TDecision TCommandGuard::Inspect(std::string_view Message, bool IsText,
                                                TSessionLimits::TClock::time_point Now) {
  nlohmann::json Command;
  // Binary or oversized messages are not parsed; Command then stays null, and a refusal from the
  // limits names no member.
  if (IsText && Message.size() <= MaxMessageBytes) Command = nlohmann::json::parse(Message, nullptr, false);
  const std::string Member = Command.is_object() ? MemberOf(Command) : std::string();

  switch (Limits.Admit(Message.size(), Now)) {
    case TSessionLimits::TVerdict::Close:
      return {TAction::Close, Limits.Reason()};
    case TSessionLimits::TVerdict::Refuse:
      return {TAction::Reply, ErrorReply(Member, Limits.Reason())};
    case TSessionLimits::TVerdict::Accept:
      break;
  }
  if (!IsText) return {TAction::Reply, ErrorReply("", "commands are JSON text messages")};
  // Text that is not a JSON object is forwarded, and the control channel answers it with its own
  // reply.
  if (!Command.is_object()) return {TAction::Forward, {}};

  auto Put = Command.find("put");
  auto Value = Command.find("value");
  if (Put != Command.end() && Put->is_string() && IsInputs(Put->get_ref<const std::string&>()) &&
      Value != Command.end() && Value->is_string()) {
    const std::optional<std::string> Server = ServerOf(Value->get_ref<const std::string&>());
    // A nullopt server is let through for the control to refuse. An empty server name is refused
    // here, because ServerAllowed rejects it.
    if (Server && !ServerAllowed(*Server, AllowedServers)) {
      return {TAction::Reply, ErrorReply(Put->get<std::string>(),
                                         "chat server \"" + *Server + "\" is not allowed by this gateway")};
    }
  }
  return {TAction::Forward, {}};
}

}  // namespace murmo
