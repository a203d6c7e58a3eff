/*
 * Allocates the seven style slots as distinct empty records, and makes the registry key the given
 * base followed by "ChatOptions".
 */
#include "presentation/ChatOptions.h"

namespace murmo {

TChatOptions::TChatOptions(std::string_view BaseKey)
    : regularFont(std::make_unique<TFontRecord>()),
      privateFont(std::make_unique<TFontRecord>()),
      serverFont(std::make_unique<TFontRecord>()),
      actionFont(std::make_unique<TFontRecord>()),
      spareFont(std::make_unique<TFontRecord>()),
      noticeFont(std::make_unique<TFontRecord>()),
      urlFont(std::make_unique<TFontRecord>()),
      RegistryKey(std::string(BaseKey) + "ChatOptions") {}

}  // namespace murmo
