/*
 * Implements Notification with a manual-reset Win32 event that starts unsignalled, so after Notify
 * every wait returns at once.
 */
#include "Win32Notification.h"

#include <windows.h>

namespace testing {
namespace internal {

Notification::Notification() : Event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Notification::~Notification() {
  CloseHandle(Event);
}

void Notification::Notify() {
  SetEvent(Event);
}

void Notification::WaitForNotification() {
  WaitForSingleObject(Event, INFINITE);
}

}  // namespace internal
}  // namespace testing
