// The locale the hosts run the control under. The user list sorts display names with the C library's
// collation (strcoll), so the collation category decides the order users see.
#pragma once

namespace murmo {

// Takes the locale from the environment (LANG, LC_ALL, LC_COLLATE...). When the environment names no
// locale at all, collation falls back to English (en_US.UTF-8), which orders names as players expect
// ("amy" before "Carl"), where the bare C locale would order them by byte value; if that locale is not
// installed, the C locale stays. Call once from main, before any control exists.
void UseUserLocale();

}  // namespace murmo
