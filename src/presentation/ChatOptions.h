// TChatOptions: the seven style slots the chat formatter chooses span classes from, and the path of
// the per-installation key the options belong under. Owned by the formatter, replaced at every
// SetLocalUser. The formatter tells slots apart by identity only; nothing reads or writes them in
// the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace murmo {

// The attributes of one style. Color is a colour reference (red in the low byte: 255 is pure red).
class TFontRecord {
 public:
  uint32_t Color = 0;
};

class TChatOptions {
 public:
  std::unique_ptr<TFontRecord> regularFont;
  std::unique_ptr<TFontRecord> privateFont;
  std::unique_ptr<TFontRecord> serverFont;
  std::unique_ptr<TFontRecord> actionFont;
  std::unique_ptr<TFontRecord> spareFont;
  std::unique_ptr<TFontRecord> noticeFont;
  std::unique_ptr<TFontRecord> urlFont;
  std::string RegistryKey;

  // Seven new, distinct, empty slots; RegistryKey is BaseKey (see RegistryBaseKey) + "ChatOptions".
  explicit TChatOptions(std::string_view BaseKey);
};

}  // namespace murmo
