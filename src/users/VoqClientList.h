// TVOQclientList: the users of the room, as owned TVOQCLientItem objects, kept up to date from the
// user-related messages and announcing every change through six event slots. Owned by the
// connection manager; user-interface thread only. Events run synchronously inside the operation
// that fires them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "users/VOQClientItem.h"

namespace murmo {

class TVOQclientList {
 public:
  // The list itself is the sender (and the argument) of OnListLoaded.
  using TListEvent = std::function<void(TVOQclientList& Sender)>;
  // Item is the affected user, or nullptr when the message named nobody in the list. The item is
  // lent for the call only.
  using TItemEvent = std::function<void(TVOQclientList& Sender, TVOQCLientItem* Item)>;

  TVOQclientList() = default;
  TVOQclientList(const TVOQclientList&) = delete;
  TVOQclientList& operator=(const TVOQclientList&) = delete;

  // Event slots; an empty slot is skipped.
  TListEvent OnListLoaded;
  TItemEvent OnClientAdded;
  // Fired after the item has left the list and the rest are renumbered; the item is freed
  // afterwards.
  TItemEvent OnClientRemoved;
  TItemEvent OnAvatarChanged;
  TItemEvent OnRankChanged;
  TItemEvent OnStatusChanged;

  // Adds the user of one login data string unless its Name is already listed (then nothing happens
  // and nothing fires); fires OnClientAdded, OnAvatarChanged, OnRankChanged with the new item. A
  // handler that removes the new item stops the remaining events.
  void ProcessClientJoinedMsg(std::string_view LoginData);
  // Removes the user with this Name, if any, and renumbers the rest.
  void ProcessClientLeftMsg(std::string_view Name);
  // Replaces all users with the login data strings of Data (separated by ";"). ListIndex is the
  // piece's number; Position keeps the value of the login data. A failing piece raises: the users
  // before it stay and OnListLoaded does not fire.
  void ProcessClientListMsg(std::string_view Data);
  // "name,letter,data": updates the user with this Name; OnAvatarChanged fires with the item or
  // nullptr.
  void ProcessAvatarMsg(std::string_view Data);
  // "display name,rank": updates the user with this DisplayName; OnRankChanged fires in every case.
  void ProcessRankMsg(std::string_view Data);
  // "name,flag": updates the user's away status; OnStatusChanged fires in every case.
  void ProcessClientStatusMsg(std::string_view Data);

  // First match (exact, case-sensitive), or nullptr.
  TVOQCLientItem* FindByName(std::string_view Name) const;
  TVOQCLientItem* FindByDisplayName(std::string_view DisplayName) const;
  // First match when both sides are upper-cased (a-z only), or nullptr.
  TVOQCLientItem* FindByDisplayNameIgnoreCase(std::string_view DisplayName) const;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The item at Index, or nullptr when Index is negative or not below Count.
  TVOQCLientItem* Items(int32_t Index) const;

  // Orders the users: RoleTag containing "TD" first, then starred users, then the rest, each group
  // by display name under the C library's collation of the process (strcoll order, LC_COLLATE; each
  // host takes the user's locale at start-up, see hosts/protocol/UserLocale.h), then renumbers
  // ListIndex and Position. Users with equal standing and display name keep their relative order.
  void Sort();
  // Frees all items.
  void Clear() { FItems.clear(); }

 private:
  void Renumber();
  bool Holds(const TVOQCLientItem* Item) const;

  std::vector<std::unique_ptr<TVOQCLientItem>> FItems;
};

}  // namespace murmo
