// The page's files (HTML, style sheet, scripts, DOMPurify, pictures), compiled into murmo-web.
// The table is generated at build time from hosts/web/page and the pinned DOMPurify package.
#pragma once

#include <string_view>

namespace murmo {

struct TPageFile {
  std::string_view Path;         // URL path, e.g. "/chat.js"
  std::string_view ContentType;  // e.g. "text/javascript; charset=utf-8"
  std::string_view Body;
};

// The file served at Path, or nullptr. The result lives as long as the program.
const TPageFile* FindPageFile(std::string_view Path);

}  // namespace murmo
