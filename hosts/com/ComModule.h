// Module-wide state of the in-process server: the DLL's instance, its live objects and server locks
// (what DllCanUnloadNow answers from), the Win32 platform shared by its controls, and the type
// library loaded from the DLL's own TYPELIB resource. Apartment-threaded: used on the host's UI
// thread.
#pragma once

// Windows headers need this order.
// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <string>

namespace murmo {

class TWin32Platform;

namespace com {

HINSTANCE ModuleInstance();
// Full path of this DLL.
std::wstring ModulePath();

void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool Lock);
bool ModuleIdle();

// The platform of every control of this process; program start-up runs on first use.
TWin32Platform& ModulePlatform();

// The type library embedded in this DLL (loaded once, not registered); AddRef'd by the caller.
HRESULT ModuleTypeLib(ITypeLib** Library);
HRESULT ModuleTypeInfo(REFGUID Guid, ITypeInfo** Info);

// BSTR <-> 8-bit text in the system's ANSI code page.
std::string FromBSTR(BSTR Value);
BSTR ToBSTR(const std::string& Value);

}  // namespace com
}  // namespace murmo
