// TControlSession: one control served over a line transport with the JSON command/event protocol of
// the headless and web hosts. It owns a TMurmo, takes one command line at a time, and hands every
// output line (events as they are raised, then exactly one reply per command) to its Output
// callback, without a line terminator. Single-threaded: construct it, feed it and destroy it on the
// event-loop thread that runs the platform; the callback is called on that thread, also from socket
// and timer notifications between commands.
//
// Commands: {"put": NAME, "value": TEXT}, {"get": NAME}, {"call": "Send", "value": TEXT}.
// Replies:  {"ok": NAME}, {"get": NAME, "value": TEXT}, {"error": NAME, "message": TEXT}.
// Events:   {"event": "OnReceive", "ReceiveBuffer": TEXT}, {"event": "OnUserListHTML",
//           "UserListHTML": TEXT}, {"event": NAME} for the others.
// Booleans read as "-1" (true) or "0"; puts take "-1", "1", "true", "0", "false" or a JSON boolean
// or number. Integers and enumerations are decimal text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Charset.h"

namespace murmo {

class IPlatform;
class TMurmo;

struct TSessionOptions {
  TCharset Charset = TCharset::Windows1252;
  // The web host of the emoticon images in the chat HTML.
  std::string EmoticonHost = "localhost";
};

class TControlSession {
 public:
  using TOutput = std::function<void(const std::string& Line)>;

  // Creates the control with its sink connected. Platform must outlive the session.
  TControlSession(IPlatform& Platform, const TSessionOptions& Options, TOutput Output);
  // Runs Close if it has not run.
  ~TControlSession();
  TControlSession(const TControlSession&) = delete;
  TControlSession& operator=(const TControlSession&) = delete;

  // Runs one command line and emits its events and its reply. A line that is not a JSON object or
  // that names no known member gets an error reply; the session carries on. After Close every
  // command gets an error reply. REQUIRES: not called from inside Output.
  void HandleLine(std::string_view Line);

  // Destroys the control (which raises OnDestroy, emitted as an event line through Output).
  // Idempotent. REQUIRES: not called from inside Output.
  void Close();

  // The control, for hosts that need more than the protocol; null after Close.
  TMurmo* Control();

 private:
  class TSink;
  std::unique_ptr<TSink> Sink;
  std::unique_ptr<TMurmo> Murmo;
  // Inputs reads back exactly as the page last put it, also where the control's 8-bit text cannot
  // hold a character of it; empty until the first put.
  std::string InputsAsPut;
};

}  // namespace murmo
