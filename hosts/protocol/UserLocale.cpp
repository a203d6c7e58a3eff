/*
 * Sets the locale from the environment. Only when LC_ALL, LC_COLLATE and LANG are all unset or
 * empty does it try UTF-8 collations in turn; the first one setlocale accepts is kept.
 */
#include "UserLocale.h"

#include <clocale>
#include <cstdlib>
#include <initializer_list>

namespace murmo {

namespace {

bool EnvironmentNamesLocale() {
  for (const char* Name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* Value = std::getenv(Name);
    if (Value != nullptr && *Value != '\0') return true;
  }
  return false;
}

}  // namespace

void UseUserLocale() {
  std::setlocale(LC_ALL, "");
  if (EnvironmentNamesLocale()) return;
  for (const char* Fallback : {"en_US.UTF-8", "en_US.utf8", "C.UTF-8"}) {
    if (std::setlocale(LC_COLLATE, Fallback) != nullptr) return;
  }
}

}  // namespace murmo
