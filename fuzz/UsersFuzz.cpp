// Users: SetFromLoginDataString of arbitrary text, and the client list driven through its messages
// (joined, left, list, avatar, rank, status, sort) with handlers that re-enter the list.
// Properties: the login data string of a parsed item reads back to the same item; the list stays
// consistent (every listed item is found by its name, ListIndex counts from 0 after a sort).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "users/VOQClientItem.h"
#include "users/VoqClientList.h"

using namespace murmo;
using murmo::fuzz::Check;

namespace {

void LoginDataRoundTrip(std::string_view Text) {
  TVOQCLientItem Item;
  try {
    Item.SetFromLoginDataString(Text);
  } catch (const std::exception&) {
    return;
  }
  std::string Written;
  try {
    Written = Item.ToLoginDataString();
  } catch (const std::exception&) {
    return;  // a field holding ";" reads in but is refused on the way out, by design
  }
  TVOQCLientItem Again;
  try {
    Again.SetFromLoginDataString(Written);
  } catch (const std::exception& Failure) {
    fuzz::PropertyFailed("a written login data string reads back", Written);
  }
  Check(Again.ToLoginDataString() == Written, "a login data string reads back to the same item",
        Written);
}

void CheckList(const TVOQclientList& List) {
  for (int32_t I = 0; I < List.Count(); ++I) {
    const TVOQCLientItem* Item = List.Items(I);
    Check(Item != nullptr, "every index below Count holds an item");
    Check(List.FindByName(Item->Name) != nullptr, "every listed item is found by its name",
          Item->Name);
  }
  Check(List.Items(List.Count()) == nullptr && List.Items(-1) == nullptr,
        "indexes outside the list give nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TInput In(Data, Size);
  LoginDataRoundTrip(In.Text());

  TVOQclientList List;
  bool RemoveNewcomer = false;
  bool ReloadOnRemove = false;
  std::string Reload;
  List.OnClientAdded = [&](TVOQclientList& Sender, TVOQCLientItem* Item) {
    // A handler that removes the user it was told about: the list must stop using the item.
    if (RemoveNewcomer && Item != nullptr) Sender.ProcessClientLeftMsg(std::string(Item->Name));
  };
  List.OnAvatarChanged = [&](TVOQclientList&, TVOQCLientItem* Item) {
    if (Item != nullptr) (void)Item->Avatar.size();
  };
  List.OnClientRemoved = [&](TVOQclientList& Sender, TVOQCLientItem* Item) {
    Check(Item != nullptr, "a removal names the removed item");
    (void)Item->Name.size();
    if (ReloadOnRemove) {
      ReloadOnRemove = false;
      try {
        Sender.ProcessClientListMsg(Reload);
      } catch (const std::exception&) {
      }
    }
  };

  for (int Step = 0; Step < 64 && !In.Empty(); ++Step) {
    const uint8_t Op = In.Byte();
    RemoveNewcomer = (Op & 0x80) != 0;
    const std::string Text(In.Text(4096));
    try {
      switch (Op % 8) {
        case 0:
          List.ProcessClientJoinedMsg(Text);
          break;
        case 1:
          List.ProcessClientLeftMsg(Text);
          break;
        case 2:
          List.ProcessClientListMsg(Text);
          break;
        case 3:
          List.ProcessAvatarMsg(Text);
          break;
        case 4:
          List.ProcessRankMsg(Text);
          break;
        case 5:
          List.ProcessClientStatusMsg(Text);
          break;
        case 6:
          List.Sort();
          for (int32_t I = 0; I < List.Count(); ++I)
            Check(List.Items(I)->ListIndex == I, "ListIndex counts from 0 after a sort");
          break;
        case 7:
          ReloadOnRemove = true;
          Reload = Text;
          if (List.Count() > 0) List.ProcessClientLeftMsg(std::string(List.Items(0)->Name));
          ReloadOnRemove = false;
          break;
      }
    } catch (const std::exception&) {
      // Malformed user data is raised to the caller; the list must stay usable.
    }
    CheckList(List);
    (void)List.FindByDisplayNameIgnoreCase(Text);
  }
  return 0;
}
