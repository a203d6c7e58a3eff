/*
 * Implements the in-memory registry as a map from root and path to a map of named string values,
 * plus the key that is currently open. OpenKey sets that open key; ReadString and WriteString act
 * only on it, and each call counts itself before its refusal switch is checked. The direct helpers
 * reach the maps without the switches, counters or open key.
 */
#include "testkit/InMemoryRegistry.h"

namespace murmo::testkit {

bool InMemoryRegistry::OpenKey(TRegistryRoot Root, const std::string& Path, bool CanCreate) {
  ++OpenCount;
  // The previously open key is dropped even when this open fails, so a failed open leaves nothing
  // open.
  FOpen.reset();
  if (RefuseKeys) return false;
  TKeyId Id{Root, Path};
  if (FKeys.find(Id) == FKeys.end()) {
    if (!CanCreate) return false;
    // Indexing the map creates the key with no values.
    FKeys[Id];
  }
  FOpen = std::move(Id);
  return true;
}

bool InMemoryRegistry::ReadString(const std::string& Name, std::string& Value) {
  ++ReadCount;
  if (RefuseReads || !FOpen) return false;
  const auto& Values = FKeys[*FOpen];
  const auto Found = Values.find(Name);
  // A value that is missing reads as an empty string and still succeeds.
  Value = Found == Values.end() ? std::string() : Found->second;
  return true;
}

bool InMemoryRegistry::WriteString(const std::string& Name, const std::string& Value) {
  ++WriteCount;
  if (RefuseWrites || !FOpen) return false;
  FKeys[*FOpen][Name] = Value;
  return true;
}

void InMemoryRegistry::CreateKey(TRegistryRoot Root, const std::string& Path) {
  FKeys[{Root, Path}];
}

bool InMemoryRegistry::HasKey(TRegistryRoot Root, const std::string& Path) const {
  return FKeys.count({Root, Path}) != 0;
}

void InMemoryRegistry::SetValue(TRegistryRoot Root, const std::string& Path,
                                const std::string& Name, const std::string& Value) {
  FKeys[{Root, Path}][Name] = Value;
}

std::optional<std::string> InMemoryRegistry::Value(TRegistryRoot Root, const std::string& Path,
                                                   const std::string& Name) const {
  const auto Key = FKeys.find({Root, Path});
  if (Key == FKeys.end()) return std::nullopt;
  const auto Found = Key->second.find(Name);
  if (Found == Key->second.end()) return std::nullopt;
  return Found->second;
}

}  // namespace murmo::testkit
