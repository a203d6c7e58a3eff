/*
 * Keeps the room's users as uniquely owned items and applies the server's join, leave, list,
 * avatar, rank and status messages to them. Each handler parses through TVOQCLientItem, finds
 * users by linear search, changes the list and only then fires its event slot, so handlers see the
 * result. Renumber keeps ListIndex and Position equal to vector positions after removals and
 * sorting. Sort orders users through collation keys built once per item under the current
 * LC_COLLATE.
 */
#include "users/VoqClientList.h"

#include <algorithm>
#include <cstring>

#include "protocol/VOQStringUtilities.h"
#include "support/VOQAssert.h"

namespace murmo {

namespace {

// Shared shape of the avatar, rank and status messages: the key before the first comma.
std::string_view KeyOfUpdate(std::string_view Data, std::string_view Operation) {
  // Two characters or fewer cannot hold a key, a comma and a value, so "a," is refused while "a,0"
  // gives the key "a".
  if (Data.size() <= 2)
    AssertFail("Invalid message length in TVOQclientList." + std::string(Operation));
  const auto Comma = Data.find(',');
  if (Comma == std::string_view::npos)
    AssertFail("Invalid message sent to TVOQclientList." + std::string(Operation));
  // The returned view points into Data, so callers use it at once, while the message text still
  // lives.
  return Data.substr(0, Comma);
}

// The collation key of a display name: comparing two keys with strcmp orders them as strcoll does.
std::string CollationKey(const std::string& Text) {
  std::string Key;
  Key.resize(Text.size() * 2 + 1);
  // The first guess is 2n+1 bytes; strxfrm returns the full length it needs without the
  // terminator, so a result not below the buffer size means the key was cut and is built again
  // with Needed + 1.
  size_t Needed = std::strxfrm(Key.data(), Text.c_str(), Key.size());
  if (Needed >= Key.size()) {
    Key.resize(Needed + 1);
    Needed = std::strxfrm(Key.data(), Text.c_str(), Key.size());
  }
  // Trimming to Needed drops strxfrm's terminator; c_str() still supplies one for the strcmp in
  // Sort.
  Key.resize(Needed);
  return Key;
}

// 0: RoleTag holds "TD"; 1: starred; 2: everyone else.
int StandingOf(const TVOQCLientItem& Item) {
  // Any occurrence counts, so a RoleTag of "XTDY" ranks first, and a "TD" user outranks a starred
  // one.
  if (Item.RoleTag.find("TD") != std::string::npos) return 0;
  return Item.Starred ? 1 : 2;
}

}  // namespace

void TVOQclientList::ProcessClientJoinedMsg(std::string_view LoginData) {
  auto Item = std::make_unique<TVOQCLientItem>();
  Item->SetFromLoginDataString(LoginData);
  // The string is parsed before the duplicate check, so a malformed join asserts even when its
  // name is already listed.
  if (FindByName(Item->Name) != nullptr) return;

  // Count() is read before the push, so with three users the newcomer gets index and position 3,
  // its final slot.
  Item->ListIndex = Count();
  Item->Position = Count();
  TVOQCLientItem* Added = Item.get();
  FItems.push_back(std::move(Item));
  // Each handler may change the list; stop once the new item is gone so no freed item is handed on.
  for (TItemEvent* Event : {&OnClientAdded, &OnAvatarChanged, &OnRankChanged}) {
    if (!Holds(Added)) return;
    if (*Event) (*Event)(*this, Added);
  }
}

void TVOQclientList::ProcessClientLeftMsg(std::string_view Name) {
  TVOQCLientItem* Found = FindByName(Name);
  if (Found == nullptr) return;
  const auto At = std::find_if(FItems.begin(), FItems.end(),
                               [Found](const auto& Entry) { return Entry.get() == Found; });
  // Ownership is moved out and held until the method returns, so the pointer given to
  // OnClientRemoved stays valid for the whole call.
  std::unique_ptr<TVOQCLientItem> Removed = std::move(*At);
  FItems.erase(At);
  Renumber();
  if (OnClientRemoved) OnClientRemoved(*this, Removed.get());
}

void TVOQclientList::ProcessClientListMsg(std::string_view Data) {
  // Unlike the join path there is no duplicate check; a name repeated in the message is stored
  // twice and the Find methods return the first.
  Clear();
  const TSplitArray Pieces = Split(Data, ';');
  FItems.reserve(Pieces.size());
  for (size_t Index = 0; Index < Pieces.size(); ++Index) {
    auto Item = std::make_unique<TVOQCLientItem>();
    Item->SetFromLoginDataString(Pieces[Index]);
    Item->ListIndex = static_cast<int32_t>(Index);
    FItems.push_back(std::move(Item));
  }
  if (OnListLoaded) OnListLoaded(*this);
}

void TVOQclientList::ProcessAvatarMsg(std::string_view Data) {
  TVOQCLientItem* Item = FindByName(KeyOfUpdate(Data, "ProcessAvatarMsg"));
  if (Item != nullptr) Item->SetAvatarFromString(Data);
  // The event fires even when no user matched, with a null item.
  if (OnAvatarChanged) OnAvatarChanged(*this, Item);
}

void TVOQclientList::ProcessRankMsg(std::string_view Data) {
  // The key is matched against DisplayName, which is held without a leading star, so a rank
  // message for a starred user names them without "*".
  TVOQCLientItem* Item = FindByDisplayName(KeyOfUpdate(Data, "ProcessRankMsg"));
  if (Item != nullptr) Item->SetRankFromString(Data);
  if (OnRankChanged) OnRankChanged(*this, Item);
}

void TVOQclientList::ProcessClientStatusMsg(std::string_view Data) {
  TVOQCLientItem* Item = FindByName(KeyOfUpdate(Data, "ProcessClientStatusMsg"));
  if (Item != nullptr) Item->SetStatusFromString(Data);
  if (OnStatusChanged) OnStatusChanged(*this, Item);
}

TVOQCLientItem* TVOQclientList::FindByName(std::string_view Name) const {
  for (const auto& Item : FItems)
    if (Item->Name == Name) return Item.get();
  return nullptr;
}

TVOQCLientItem* TVOQclientList::FindByDisplayName(std::string_view DisplayName) const {
  for (const auto& Item : FItems)
    if (Item->DisplayName == DisplayName) return Item.get();
  return nullptr;
}

TVOQCLientItem* TVOQclientList::FindByDisplayNameIgnoreCase(std::string_view DisplayName) const {
  for (const auto& Item : FItems)
    if (EqualsIgnoreCase(Item->DisplayName, DisplayName)) return Item.get();
  return nullptr;
}

TVOQCLientItem* TVOQclientList::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return FItems[static_cast<size_t>(Index)].get();
}

// The comparison steps (collation, then stars overriding it, then "TD" overriding both, and
// collation again where the override left a tie) reduce to the key (standing, collation of the
// display name), which is a strict weak ordering.
void TVOQclientList::Sort() {
  struct TSortEntry {
    int Standing;
    std::string Key;
    std::unique_ptr<TVOQCLientItem> Item;
  };
  std::vector<TSortEntry> Entries;
  Entries.reserve(FItems.size());
  // Keys are built once per item rather than on every comparison; the vector's slots stay empty
  // until the loop after sorting moves the items back.
  for (auto& Item : FItems) {
    const int Standing = StandingOf(*Item);
    Entries.push_back({Standing, CollationKey(Item->DisplayName), std::move(Item)});
  }
  // Standing is compared first: a "TD" user named Zed, a starred Bob and a plain Al come out Zed,
  // Bob, Al.
  std::stable_sort(Entries.begin(), Entries.end(), [](const TSortEntry& A, const TSortEntry& B) {
    if (A.Standing != B.Standing) return A.Standing < B.Standing;
    return std::strcmp(A.Key.c_str(), B.Key.c_str()) < 0;
  });
  for (size_t Index = 0; Index < Entries.size(); ++Index)
    FItems[Index] = std::move(Entries[Index].Item);
  Renumber();
}

void TVOQclientList::Renumber() {
  for (size_t Index = 0; Index < FItems.size(); ++Index) {
    FItems[Index]->ListIndex = static_cast<int32_t>(Index);
    FItems[Index]->Position = static_cast<int32_t>(Index);
  }
}

// Compares addresses only and never reads the item, so it can tell whether a handler has removed
// it.
bool TVOQclientList::Holds(const TVOQCLientItem* Item) const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [Item](const auto& Entry) { return Entry.get() == Item; });
}

}  // namespace murmo
