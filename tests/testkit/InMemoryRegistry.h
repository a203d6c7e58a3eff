// InMemoryRegistry: an IRegistry kept in memory for tests, with switches that make it refuse to
// open (or create) keys, to read or to write, and counters of what was asked of it.
// Single-threaded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/Platform.h"

namespace murmo::testkit {

class InMemoryRegistry : public IRegistry {
 public:
  bool RefuseKeys = false;    // OpenKey fails
  bool RefuseReads = false;   // ReadString fails
  bool RefuseWrites = false;  // WriteString fails

  int OpenCount = 0;
  int ReadCount = 0;
  int WriteCount = 0;

  bool OpenKey(TRegistryRoot Root, const std::string& Path, bool CanCreate) override;
  bool ReadString(const std::string& Name, std::string& Value) override;
  bool WriteString(const std::string& Name, const std::string& Value) override;
  void CloseKey() override { FOpen.reset(); }

  // Direct access for arranging and checking, independent of the switches and the open key.
  void CreateKey(TRegistryRoot Root, const std::string& Path);
  bool HasKey(TRegistryRoot Root, const std::string& Path) const;
  void SetValue(TRegistryRoot Root, const std::string& Path, const std::string& Name,
                const std::string& Value);
  // The stored value, or nullopt when the key or the value is missing.
  std::optional<std::string> Value(TRegistryRoot Root, const std::string& Path,
                                   const std::string& Name) const;
  bool IsOpen() const { return FOpen.has_value(); }

 private:
  using TKeyId = std::pair<TRegistryRoot, std::string>;
  std::map<TKeyId, std::map<std::string, std::string>> FKeys;
  std::optional<TKeyId> FOpen;
};

}  // namespace murmo::testkit
