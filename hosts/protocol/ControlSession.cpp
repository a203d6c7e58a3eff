/*
 * Carries out the JSON line protocol on one TMurmo. HandleLine parses a command, checks its shape,
 * finds the member in the Members table and runs that member's Get or Put function, or Send for a
 * call. The Get and Put entries are template instances that turn the control's strings, booleans
 * and integers into protocol text and back, converting text by the session's charset. TSink turns
 * each control event into an event line through the same Output as the replies, so events raised
 * while a command runs are written before its reply. A failed command produces an error line and
 * leaves the session usable.
 */
#include "ControlSession.h"

#include <nlohmann/json.hpp>

#include <array>
#include <exception>

#include "control/MurmoImpl.h"
#include "protocol/VOQStringUtilities.h"

namespace murmo {

namespace {

using TJson = nlohmann::ordered_json;

// A value given with "put", turned into the member's type; false with Error set when it does not
// fit.
struct TPutValue {
  // A reference into the command being handled; it is used only within that HandleLine call.
  const nlohmann::json& Json;
  TCharset Charset;
  // Empty unless a conversion failed; HandleLine reads it after Put to tell a bad value apart from
  // a failure the control reports.
  std::string Error;

  bool Text(std::string& Out) {
    if (!Json.is_string()) return Bad("value must be a string");
    Out = ProtocolToControl(Charset, Json.get_ref<const std::string&>());
    return true;
  }
  // Integers count as true when they are non-zero, so 2 is true, but the string "2" is an error.
  bool Boolean(bool& Out) {
    if (Json.is_boolean()) {
      Out = Json.get<bool>();
      return true;
    }
    if (Json.is_number_integer()) {
      Out = Json.get<int64_t>() != 0;
      return true;
    }
    if (Json.is_string()) {
      const std::string& S = Json.get_ref<const std::string&>();
      if (S == "-1" || S == "1" || EqualsIgnoreCase(S, "true")) return Out = true, true;
      if (S == "0" || EqualsIgnoreCase(S, "false")) return Out = false, true;
    }
    return Bad("value must be a boolean (-1, 0, true or false)");
  }
  // JSON numbers and decimal strings go through the same range check. For Cursor, 40000 exceeds
  // INT16_MAX (32767), so the reply is "value out of range". A number with a fraction is neither
  // an integer nor a string, so it is refused.
  bool Integer(int32_t& Out, int32_t Min, int32_t Max) {
    int64_t Value = 0;
    if (Json.is_number_integer()) {
      Value = Json.get<int64_t>();
    } else if (Json.is_string()) {
      int32_t Parsed = 0;
      if (!TryStrToInt(Json.get_ref<const std::string&>(), Parsed))
        return Bad("value must be an integer");
      Value = Parsed;
    } else {
      return Bad("value must be an integer");
    }
    if (Value < Min || Value > Max) return Bad("value out of range");
    Out = static_cast<int32_t>(Value);
    return true;
  }
  bool Bad(const char* Text) {
    Error = Text;
    return false;
  }
};

// One member of the control as the protocol names it. Get yields protocol text; Put takes the JSON
// value. A missing Get or Put means the member cannot be read or written that way.
struct TMember {
  const char* Name;
  TResult (*Get)(TMurmo&, TCharset, std::string&);
  TResult (*Put)(TMurmo&, TPutValue&);
};

// The result of a put whose value did not convert; the reply then carries TPutValue::Error rather
// than the control's LastError.
TResult BadValue() {
  return TResult::Fail;
}

// The text is converted even when the getter fails; HandleLine discards it in that case.
template <TResult (TMurmo::*Getter)(std::string&) const>
TResult GetText(TMurmo& M, TCharset Charset, std::string& Out) {
  std::string Value;
  const TResult R = (M.*Getter)(Value);
  Out = ControlToProtocol(Charset, Value);
  return R;
}
template <TResult (TMurmo::*Getter)(std::string&)>
TResult GetTextNonConst(TMurmo& M, TCharset Charset, std::string& Out) {
  std::string Value;
  const TResult R = (M.*Getter)(Value);
  Out = ControlToProtocol(Charset, Value);
  return R;
}
template <TResult (TMurmo::*Setter)(const std::string&)>
TResult PutText(TMurmo& M, TPutValue& V) {
  std::string Value;
  if (!V.Text(Value)) return BadValue();
  return (M.*Setter)(Value);
}
template <TResult (TMurmo::*Getter)(bool&) const>
TResult GetBool(TMurmo& M, TCharset, std::string& Out) {
  bool Value = false;
  const TResult R = (M.*Getter)(Value);
  // Booleans read back as "-1" or "0", so a get after putting true yields "-1".
  Out = Value ? "-1" : "0";
  return R;
}
template <TResult (TMurmo::*Setter)(bool)>
TResult PutBool(TMurmo& M, TPutValue& V) {
  bool Value = false;
  if (!V.Boolean(Value)) return BadValue();
  return (M.*Setter)(Value);
}
template <typename T, TResult (TMurmo::*Getter)(T&) const>
TResult GetInt(TMurmo& M, TCharset, std::string& Out) {
  T Value{};
  const TResult R = (M.*Getter)(Value);
  // Enumerations and int16 values are widened to int32 before printing, so an enumeration reads as
  // its decimal number.
  Out = std::to_string(static_cast<int32_t>(Value));
  return R;
}
template <typename T, TResult (TMurmo::*Setter)(T), int32_t Min, int32_t Max>
TResult PutInt(TMurmo& M, TPutValue& V) {
  int32_t Value = 0;
  if (!V.Integer(Value, Min, Max)) return BadValue();
  // Integer has already checked Min and Max, so this narrowing to int16 or to an enumeration stays
  // in range.
  return (M.*Setter)(static_cast<T>(Value));
}

constexpr int32_t IntMin = INT32_MIN, IntMax = INT32_MAX;

// IMurmo's properties, in the control's interface order.
const std::array<TMember, 24> Members = {{
    {"Visible", GetBool<&TMurmo::GetVisible>, PutBool<&TMurmo::SetVisible>},
    {"AutoScroll", GetBool<&TMurmo::GetAutoScroll>, PutBool<&TMurmo::SetAutoScroll>},
    {"AutoSize", GetBool<&TMurmo::GetAutoSize>, PutBool<&TMurmo::SetAutoSize>},
    {"AxBorderStyle", GetInt<TxActiveFormBorderStyle, &TMurmo::GetAxBorderStyle>,
     PutInt<TxActiveFormBorderStyle, &TMurmo::SetAxBorderStyle, afbNone, afbRaised>},
    {"Caption", GetText<&TMurmo::GetCaption>, PutText<&TMurmo::SetCaption>},
    {"Color", GetInt<int32_t, &TMurmo::GetColor>,
     PutInt<int32_t, &TMurmo::SetColor, IntMin, IntMax>},
    {"Font", GetText<&TMurmo::GetFont>, PutText<&TMurmo::SetFont>},
    {"KeyPreview", GetBool<&TMurmo::GetKeyPreview>, PutBool<&TMurmo::SetKeyPreview>},
    {"PixelsPerInch", GetInt<int32_t, &TMurmo::GetPixelsPerInch>,
     PutInt<int32_t, &TMurmo::SetPixelsPerInch, IntMin, IntMax>},
    {"PrintScale", GetInt<TxPrintScale, &TMurmo::GetPrintScale>,
     PutInt<TxPrintScale, &TMurmo::SetPrintScale, poNone, poPrintToFit>},
    {"Scaled", GetBool<&TMurmo::GetScaled>, PutBool<&TMurmo::SetScaled>},
    {"Active", GetBool<&TMurmo::GetActive>, nullptr},
    {"DropTarget", GetBool<&TMurmo::GetDropTarget>, PutBool<&TMurmo::SetDropTarget>},
    {"HelpFile", GetText<&TMurmo::GetHelpFile>, PutText<&TMurmo::SetHelpFile>},
    {"DoubleBuffered", GetBool<&TMurmo::GetDoubleBuffered>, PutBool<&TMurmo::SetDoubleBuffered>},
    {"VisibleDockClientCount", GetInt<int32_t, &TMurmo::GetVisibleDockClientCount>, nullptr},
    {"Enabled", GetBool<&TMurmo::GetEnabled>, PutBool<&TMurmo::SetEnabled>},
    {"Cursor", GetInt<int16_t, &TMurmo::GetCursor>,
     PutInt<int16_t, &TMurmo::SetCursor, INT16_MIN, INT16_MAX>},
    {"Inputs", GetText<&TMurmo::GetInputs>, PutText<&TMurmo::SetInputs>},
    {"ReceiveBuffer", GetText<&TMurmo::GetReceiveBuffer>, PutText<&TMurmo::SetReceiveBuffer>},
    {"UserListHTML", GetText<&TMurmo::GetUserListHTML>, PutText<&TMurmo::SetUserListHTML>},
    {"Send", nullptr, nullptr},
    {"ImageIconURL", GetText<&TMurmo::GetImageIconURL>, PutText<&TMurmo::SetImageIconURL>},
    {"UserListString", GetTextNonConst<&TMurmo::GetUserListString>,
     PutText<&TMurmo::SetUserListString>},
}};

// Linear search over the 24 entries using EqualsIgnoreCase. Replies use the table's spelling
// M.Name, not the spelling in the command.
const TMember* FindMember(std::string_view Name) {
  for (const TMember& M : Members) {
    if (EqualsIgnoreCase(M.Name, Name)) return &M;
  }
  return nullptr;
}

std::string Dump(const TJson& Line) {
  // Control text in pass-through mode may be ill-formed UTF-8: such bytes become U+FFFD.
  return Line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

class TControlSession::TSink final : public IMurmoEventSink {
 public:
  TSink(TControlSession& Session, TCharset Charset, TOutput Output)
      : Session(Session), Charset(Charset), Output(std::move(Output)) {}

  // A session built with an empty Output drops every line, replies included.
  void Emit(const TJson& Line) {
    if (Output) Output(Dump(Line));
  }
  void Event(const char* Name) { Emit(TJson{{"event", Name}}); }

  void OnActivate() override { Event("OnActivate"); }
  void OnClick() override { Event("OnClick"); }
  void OnCreate() override { Event("OnCreate"); }
  void OnDblClick() override { Event("OnDblClick"); }
  void OnDestroy() override { Event("OnDestroy"); }
  void OnDeactivate() override { Event("OnDeactivate"); }
  void OnKeyPress(int16_t&) override { Event("OnKeyPress"); }
  void OnPaint() override { Event("OnPaint"); }
  // Murmo is reset only after the sink is disconnected, so it is set whenever an event arrives,
  // and the line carries the buffer as the control holds it at that moment.
  TResult OnReceive() override {
    std::string Buffer;
    Session.Murmo->GetReceiveBuffer(Buffer);
    Emit(TJson{{"event", "OnReceive"}, {"ReceiveBuffer", ControlToProtocol(Charset, Buffer)}});
    return TResult::Ok;
  }
  TResult OnUserListHTML() override {
    std::string Html;
    Session.Murmo->GetUserListHTML(Html);
    Emit(TJson{{"event", "OnUserListHTML"}, {"UserListHTML", ControlToProtocol(Charset, Html)}});
    return TResult::Ok;
  }

  TControlSession& Session;
  const TCharset Charset;
  const TOutput Output;
};

// Sink is declared, and therefore built, before Murmo, so it already exists when the control is
// connected to it.
TControlSession::TControlSession(IPlatform& Platform, const TSessionOptions& Options,
                                 TOutput Output)
    : Sink(std::make_unique<TSink>(*this, Options.Charset, std::move(Output))),
      Murmo(std::make_unique<TMurmo>(Platform, Options.EmoticonHost)) {
  Murmo->ConnectEventSink(Sink.get());
}

TControlSession::~TControlSession() {
  Close();
}

TMurmo* TControlSession::Control() {
  return Murmo.get();
}

// Destroy runs while the sink is still connected, so OnDestroy is written; only then is the sink
// disconnected and the control freed. A second call finds Murmo null and returns.
void TControlSession::Close() {
  if (!Murmo) return;
  Murmo->Destroy();
  Murmo->DisconnectEventSink();
  Murmo.reset();
}

void TControlSession::HandleLine(std::string_view Line) {
  const auto Error = [&](const std::string& Name, const std::string& Message) {
    Sink->Emit(TJson{{"error", Name}, {"message", Message}});
  };

  // Parsed without exceptions, so malformed text yields a discarded value and an error reply with
  // an empty name.
  const nlohmann::json Command = nlohmann::json::parse(Line, nullptr, /*allow_exceptions=*/false);
  if (Command.is_discarded() || !Command.is_object()) {
    Error("", Command.is_discarded() ? "invalid JSON" : "a command is a JSON object");
    return;
  }
  std::string Verb;
  // Exactly one verb key is allowed: a command holding both "put" and "get" is refused.
  for (const char* Candidate : {"put", "get", "call"}) {
    if (Command.contains(Candidate)) {
      if (!Verb.empty()) return Error("", "a command has one of put, get and call");
      Verb = Candidate;
    }
  }
  if (Verb.empty()) return Error("", "a command has one of put, get and call");
  // Error replies before this point have an empty name because no member is known yet. From here
  // they use the name as given, and after FindMember they use the table's name.
  const nlohmann::json& NameJson = Command[Verb];
  if (!NameJson.is_string()) return Error("", Verb + " must name a member");
  const std::string& Given = NameJson.get_ref<const std::string&>();
  // Any key other than the verb is refused, except "value" on put and call; so
  // {"get":"Caption","value":"x"} gets an error.
  for (const auto& Item : Command.items()) {
    if (Item.key() != Verb && !(Item.key() == "value" && Verb != "get")) {
      return Error(Given, "unknown key \"" + Item.key() + "\"");
    }
  }
  const TMember* Member = FindMember(Given);
  if (!Member) return Error(Given, "unknown member");
  const std::string Name = Member->Name;
  // The name is resolved before this check, so after Close the reply says why rather than "unknown
  // member".
  if (!Murmo) return Error(Name, "the control has been destroyed");

  const bool IsMethod = Name == "Send";
  // Send is the only method: call must name Send, and put or get refuse it; for example,
  // {"call":"Caption"} answers "Caption is a property".
  if ((Verb == "call") != IsMethod) {
    return Error(Name, IsMethod ? "Send is a method: use call" : Name + " is a property");
  }
  if (Verb == "get") {
    if (!Member->Get) return Error(Name, Name + " cannot be read");
    std::string Value;
    if (!Succeeded(Member->Get(*Murmo, Sink->Charset, Value))) {
      return Error(Name, ControlToProtocol(Sink->Charset, Murmo->LastError()));
    }
    // The getter has already run, so a failure to read Inputs is reported as it is for any other
    // member.
    if (Name == "Inputs") Value = InputsAsPut;
    Sink->Emit(TJson{{"get", Name}, {"value", Value}});
    return;
  }
  if (!Command.contains("value")) return Error(Name, "value is missing");
  TPutValue Value{Command["value"], Sink->Charset, {}};
  TResult Result;
  if (IsMethod) {
    std::string Text;
    if (!Value.Text(Text)) return Error(Name, Value.Error);
    Result = Murmo->Send(Text);
  } else {
    if (!Member->Put) return Error(Name, Name + " is read-only");
    // The control stores the value before anything can fail.
    if (Name == "Inputs" && Value.Json.is_string()) InputsAsPut = Value.Json.get<std::string>();
    Result = Member->Put(*Murmo, Value);
    // Checked before Result, so a value that did not convert reports its own message rather than
    // the control's LastError.
    if (!Value.Error.empty()) return Error(Name, Value.Error);
  }
  // Events the put or Send raised were already written by the sink, so this reply follows them.
  if (!Succeeded(Result)) return Error(Name, ControlToProtocol(Sink->Charset, Murmo->LastError()));
  Sink->Emit(TJson{{"ok", Name}});
}

}  // namespace murmo
