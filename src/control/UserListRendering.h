// The user list as the page shows it: one HTML table (one row per user, an icon, the name, a label)
// and a plain delimited text. Pure functions over a client list the caller has sorted; names and
// labels come from other players and are escaped in the HTML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murmo {

class TVOQclientList;

// Text made safe for HTML content and attribute values: & < > " ' become entities.
std::string EscapeHTML(std::string_view Text);

// "<table width=100%>", one row per user in list order, "</table>". A row: the icon image whose
// address is line <icon index> of IconURLs (empty when there is no such line), the display name (in
// the "useraway" cell when away), and the label right-aligned. Rows and cells are left unclosed.
std::string RenderUserListHTML(const TVOQclientList& List,
                               const std::vector<std::string>& IconURLs);

// Records "icon,away,display name,label,name" (away is "1" or "0") joined by ";", in list order;
// fields are not escaped. An empty list gives an empty text.
std::string RenderUserListString(const TVOQclientList& List);

// The lines of an ImageIconURL value: cut at the first NUL, split at CR, LF or CR LF, untrimmed; a
// break at the very end adds no empty line.
std::vector<std::string> SplitIconLines(std::string_view Value);

}  // namespace murmo
