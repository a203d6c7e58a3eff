// A control on the manual platform with a recording sink and a scripted chat server: verbs to
// connect and log in, to send server messages, and to read what the client wrote as messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "control/MurmoImpl.h"
#include "presentation/ChatHandler.h"
#include "presentation/VOQProfanityFilter.h"
#include "protocol/VOQMessage.h"
#include "testkit/ManualPlatform.h"
#include "users/VOQClientItem.h"
#include "users/VOQLocalUser.h"

namespace murmo::testing {

// Records every event as text: "OnReceive:<ReceiveBuffer read inside>", "OnUserListHTML:<html>", or
// the event's name. Hooks run inside OnReceive and OnDestroy; Fail* make the handler throw.
class TRecordingSink final : public IMurmoEventSink {
 public:
  TMurmo* Control = nullptr;
  std::vector<std::string> Events;
  std::function<void()> DuringReceive;
  bool FailReceive = false;
  bool FailUserList = false;
  bool FailDestroy = false;

  void OnActivate() override { Events.push_back("OnActivate"); }
  void OnClick() override { Events.push_back("OnClick"); }
  void OnCreate() override { Events.push_back("OnCreate"); }
  void OnDblClick() override { Events.push_back("OnDblClick"); }
  void OnDestroy() override {
    Events.push_back("OnDestroy");
    if (FailDestroy) throw std::runtime_error("page failed in OnDestroy");
  }
  void OnDeactivate() override { Events.push_back("OnDeactivate"); }
  void OnKeyPress(int16_t& Key) override {
    Events.push_back("OnKeyPress:" + std::to_string(Key));
    Key = static_cast<int16_t>(0x7F00 | 'y');
  }
  void OnPaint() override { Events.push_back("OnPaint"); }
  TResult OnReceive() override {
    std::string Buffer;
    EXPECT_EQ(Control->GetReceiveBuffer(Buffer), TResult::Ok);
    Events.push_back("OnReceive:" + Buffer);
    if (DuringReceive) {
      auto Hook = std::move(DuringReceive);  // runs once
      Hook();
    }
    if (FailReceive) throw std::runtime_error("page failed in OnReceive");
    return TResult::Ok;
  }
  TResult OnUserListHTML() override {
    std::string Html;
    EXPECT_EQ(Control->GetUserListHTML(Html), TResult::Ok);
    Events.push_back("OnUserListHTML:" + Html);
    if (FailUserList) throw std::runtime_error("page failed in OnUserListHTML");
    return TResult::Ok;
  }

  std::vector<std::string> Take() { return std::exchange(Events, {}); }
};

// One user as the server lists it.
inline std::string LoginData(const std::string& Name, const std::string& DisplayName,
                             const std::string& IconAndLabel = "", bool Away = false) {
  TVOQCLientItem Item;
  Item.Name = Name;
  Item.DisplayName = DisplayName;
  Item.IconAndLabel = IconAndLabel;
  Item.Away = Away;
  Item.Channel = 5;
  return Item.ToLoginDataString();
}

class ControlTest : public ::testing::Test {
 protected:
  static constexpr const char* Inputs = "Ann;ann01;chat.example;5;3;TD;2;Gold";
  static constexpr const char* Address = "127.0.0.9";  // the address the server reports

  ControlTest() {
    LoadProfanityList();
    Murmo = std::make_unique<TMurmo>(Platform, "emoticons.example");
    Sink.Control = Murmo.get();
    Murmo->ConnectEventSink(&Sink);
  }

  testkit::TManualPlatform Platform;
  TRecordingSink Sink;
  std::unique_ptr<TMurmo> Murmo;
  std::string Key = "8.6.4.2";
  int32_t ServerSequence = 0;

  testkit::TScriptedSocket& Socket() { return Platform.Socket(); }
  testkit::TManualTimer& ConnectTimer() { return *Platform.Timers().at(0); }

  // Inputs put, connect timer, connect, welcome, login, the full list (Users; the local user first
  // when empty). Leaves the events and the wire empty.
  void LogIn(std::vector<std::string> Users = {}) {
    ASSERT_EQ(Murmo->SetInputs(Inputs), TResult::Ok) << Murmo->LastError();
    ConnectToWelcome();
    if (Users.empty()) Users.push_back(LoginData("ann01", "Ann", "2-Gold"));
    std::string List;
    for (const auto& User : Users) List += (List.empty() ? "" : ";") + User;
    ServerSends(mtClientList, List);
    Sink.Take();
    ClientWrote();
  }
  void ConnectToWelcome() {
    Key = "8.6.4.2";
    ASSERT_TRUE(ConnectTimer().Fire());
    Socket().AcceptConnect();
    ServerSends(mtWelcome, std::string(Address) + ",42");
    Key = Address;
  }

  void ServerSends(uint8_t Type, const std::string& Data, int32_t Channel = 5) {
    TVOQMessage Msg(Type, Channel);
    Msg.Data = Data;
    Msg.SequenceNumber = ++ServerSequence;
    Socket().ServerSends(Msg.ToEncrytedString(Key) + '\0');
  }

  // What the client wrote since the last call, as "type:data" per message.
  std::vector<std::string> ClientWrote() {
    std::vector<std::string> Messages;
    std::string Bytes = Socket().ClientWrote();
    size_t Start = 0;
    for (size_t End; (End = Bytes.find('\0', Start)) != std::string::npos; Start = End + 1) {
      const TVOQMessage Msg =
          TVOQMessage::CreateFromEncryptedString(Bytes.substr(Start, End - Start), Key);
      Messages.push_back(std::to_string(Msg.MessageType) + ":" + Msg.Data);
    }
    EXPECT_EQ(Start, Bytes.size()) << "unterminated frame";
    return Messages;
  }

  // The HTML the formatter makes of a notice or a private echo, as a reference.
  std::string Formatted(const std::string& Text, bool Private = false) {
    TVOQLocalUser User;
    User.DisplayName = "Ann";
    TChatHandler Reference("emoticons.example");
    Reference.SetLocalUser(User);
    std::string Html;
    Reference.OnOutput = [&](const std::string& Fragment) { Html += Fragment; };
    if (Private) {
      Reference.NotifyPrivateInChat(Text);
    } else {
      Reference.NotifyUserInChat(Text);
    }
    return Html;
  }
  std::string Received(const std::string& Html) { return "OnReceive:" + Html; }
};

}  // namespace murmo::testing
