// TMurmo: the chat control as its hosts see it, host-neutral. A host (the COM server, murmo-host,
// the web gateway) creates one per page, forwards property reads and writes and Send to it, and
// receives the control's events through an IMurmoEventSink. The control owns the launcher inputs,
// the chat formatter, the connection manager and the local user. Single-threaded: every member, and
// every notification of the platform it was given, runs on the host's one event-loop thread. Events
// are raised synchronously and the host may call back into the control from inside them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace murmo {

class IPlatform;
class INamedMutex;
class TChatHandler;
class TLauncherInput;
class TVOQClientForm;
class TVOQLocalUser;
class TVOQMessage;
class TVOQCLientItem;
class TVOQclientList;

// The result every host-facing member returns (the HRESULT of the COM build). No failure of the
// control crosses the boundary as an exception.
enum class TResult : int32_t {
  Ok = 0,                                   // S_OK
  Fail = static_cast<int32_t>(0x80004005),  // E_FAIL
};
inline bool Succeeded(TResult Result) {
  return static_cast<int32_t>(Result) >= 0;
}

enum TxActiveFormBorderStyle : int32_t { afbNone = 0, afbSingle = 1, afbSunken = 2, afbRaised = 3 };
enum TxPrintScale : int32_t { poNone = 0, poProportional = 1, poPrintToFit = 2 };
enum TxMouseButton : int32_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// The host's side of the control's events. The control calls it on the event-loop thread; anything
// a handler throws, and a failing result of OnReceive or OnUserListHTML, is swallowed by the
// control.
class IMurmoEventSink {
 public:
  virtual ~IMurmoEventSink() = default;
  virtual void OnActivate() = 0;
  virtual void OnClick() = 0;
  virtual void OnCreate() = 0;
  virtual void OnDblClick() = 0;
  virtual void OnDestroy() = 0;
  virtual void OnDeactivate() = 0;
  // Key is in/out: the low byte of what the handler leaves replaces the key character.
  virtual void OnKeyPress(int16_t& Key) = 0;
  virtual void OnPaint() = 0;
  // ReceiveBuffer holds a delivery; read it (GetReceiveBuffer) now, it is cleared when this
  // returns.
  virtual TResult OnReceive() = 0;
  // UserListHTML has been rebuilt.
  virtual TResult OnUserListHTML() = 0;
};

// The banner /INFO shows; set when a control is created.
extern std::string VersionText;

class TMurmo {
 public:
  // The platform and the sink (once connected) must outlive the control. EmoticonHost is the web
  // host whose emoticon images the chat HTML refers to. Creates the named mutex and the owned
  // objects; no event is raised and nothing connects until Inputs is set.
  TMurmo(IPlatform& Platform, const std::string& EmoticonHost);
  // Runs Destroy if the host has not.
  ~TMurmo();
  TMurmo(const TMurmo&) = delete;
  TMurmo& operator=(const TMurmo&) = delete;

  // Destruction in three steps, each guarded so a failure in one does not stop the next: raise
  // OnDestroy and release the mutex; free the formatter; disconnect and free the local user and the
  // connection manager. Runs once; afterwards Send and the output members do nothing.
  void Destroy();

  // The connection point: at most one sink; null disconnects.
  TResult ConnectEventSink(IMurmoEventSink* Sink);
  TResult DisconnectEventSink();

  // --- Chat members ---
  TResult GetInputs(std::string& Value) const;
  // Stores Value, decodes it, binds the control to its neighbours, drops any connection, schedules
  // a new one 10 ms later and delivers "Connecting to chat...". A launcher string that does not
  // decode fails the put; then only the stored text and the fields parsed before the failure have
  // changed.
  TResult SetInputs(const std::string& Value);
  // Outside OnReceive this reads empty.
  TResult GetReceiveBuffer(std::string& Value) const;
  TResult SetReceiveBuffer(const std::string& Value);  // does nothing
  TResult GetUserListHTML(std::string& Value) const;
  TResult SetUserListHTML(const std::string& Value);  // does nothing
  // One typed line: flood limit, profanity test, commands, chat line.
  TResult Send(const std::string& ChatString);
  TResult GetImageIconURL(std::string& Value) const;  // always empty
  // The icon addresses, one per line (CR, LF or CR LF); takes effect at the next rendering.
  TResult SetImageIconURL(const std::string& Value);
  // icon,away,display name,label,name records joined by ";".
  TResult GetUserListString(std::string& Value);
  TResult SetUserListString(const std::string& Value);  // does nothing

  // --- Panel properties: stored values without effect on the chat ---
  TResult GetVisible(bool& Value) const;
  TResult SetVisible(bool Value);
  TResult GetAutoScroll(bool& Value) const;
  TResult SetAutoScroll(bool Value);
  TResult GetAutoSize(bool& Value) const;
  TResult SetAutoSize(bool Value);
  TResult GetAxBorderStyle(TxActiveFormBorderStyle& Value) const;
  TResult SetAxBorderStyle(TxActiveFormBorderStyle Value);
  TResult GetCaption(std::string& Value) const;
  TResult SetCaption(const std::string& Value);
  TResult GetColor(int32_t& Value) const;  // OLE colour
  TResult SetColor(int32_t Value);
  // The font as a description text ("name,size"); put and putref both store it.
  TResult GetFont(std::string& Value) const;
  TResult SetFont(const std::string& Value);
  TResult GetKeyPreview(bool& Value) const;
  TResult SetKeyPreview(bool Value);
  TResult GetPixelsPerInch(int32_t& Value) const;
  TResult SetPixelsPerInch(int32_t Value);
  TResult GetPrintScale(TxPrintScale& Value) const;
  TResult SetPrintScale(TxPrintScale Value);
  TResult GetScaled(bool& Value) const;
  TResult SetScaled(bool Value);
  TResult GetActive(bool& Value) const;  // read-only
  TResult GetDropTarget(bool& Value) const;
  TResult SetDropTarget(bool Value);
  TResult GetHelpFile(std::string& Value) const;
  TResult SetHelpFile(const std::string& Value);
  TResult GetDoubleBuffered(bool& Value) const;
  TResult SetDoubleBuffered(bool Value);
  TResult GetVisibleDockClientCount(int32_t& Value) const;  // read-only
  TResult GetEnabled(bool& Value) const;
  TResult SetEnabled(bool Value);
  TResult GetCursor(int16_t& Value) const;
  TResult SetCursor(int16_t Value);

  // The failure text of the last member that returned a failing result.
  const std::string& LastError() const { return LastErrorText; }

  // --- The panel's window notifications, raised to the sink when one is connected ---
  void PanelActivate();
  void PanelClick();
  void PanelCreate();
  void PanelDblClick();
  void PanelDeactivate();
  void PanelKeyPress(char& Key);
  void PanelPaint();

 private:
  // Callbacks bound by the Inputs put.
  void HandleConnected();
  void HandleDisconnected();
  void HandleMessage(const TVOQMessage& Message);
  void AppendReceived(const std::string& Html);
  void RebuildUserListHTML();
  void HandleUserAdded();
  void HandleUserRemoved();
  void HandleUserChanged();
  // Raises OnReceive when a sink is connected, then clears ReceiveBuffer whatever happened.
  void DeliverReceived();

  void ApplyInputs(const std::string& Value);
  void BindNeighbours();
  void SendLine(const std::string& ChatString);
  void SendPrivate(const std::string& Line);
  void SendTyped(uint8_t MessageType, const std::string& Data);
  void Notify(const std::string& Text);
  void RaisePanelEvent(void (IMurmoEventSink::*Event)());
  // Runs Action; a failure becomes TResult::Fail with its text kept in LastError.
  template <typename TAction>
  TResult Guard(TAction&& Action);

  IPlatform& Platform;
  IMurmoEventSink* EventSink = nullptr;
  std::string ReceiveBuffer;
  std::string UserListHTML;
  std::unique_ptr<TChatHandler> Formatter;
  std::unique_ptr<TVOQClientForm> Connection;
  std::unique_ptr<TLauncherInput> LauncherInput;
  uint32_t LastSendTick = 0;
  std::string InputsText;
  std::unique_ptr<INamedMutex> LauncherMutex;
  std::vector<std::string> IconURLs;
  // Created here and lent to the connection manager; freed before it.
  std::unique_ptr<TVOQLocalUser> LocalUser;
  bool Destroyed = false;
  std::string LastErrorText;

  // The panel's stored properties.
  bool Visible = true;
  bool AutoScroll = true;
  bool AutoSize = false;
  TxActiveFormBorderStyle AxBorderStyle = afbNone;
  std::string Caption = "Murmo";
  int32_t Color = static_cast<int32_t>(0x8000000F);  // the system's button face colour
  std::string Font = "MS Sans Serif,8";
  bool KeyPreview = false;
  int32_t PixelsPerInch = 96;
  TxPrintScale PrintScale = poProportional;
  bool Scaled = true;
  bool Active = false;
  bool DropTarget = false;
  std::string HelpFile;
  bool DoubleBuffered = false;
  int32_t VisibleDockClientCount = 0;
  bool Enabled = true;
  int16_t Cursor = 0;
};

}  // namespace murmo
