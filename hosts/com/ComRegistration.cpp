// Registration of murmo.ocx: the class Murmo as a control under HKEY_CLASSES_ROOT (CLSID, ProgID,
// Control, MiscStatus, ToolboxBitmap32, TypeLib, Version, an apartment-threaded InprocServer32) and
// the embedded type library. Unregistration removes all of it; a registration that fails part-way
// removes what it wrote.
// Windows headers need this order.
// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <string>

#include "ComModule.h"
#include "MurmoProj.h"

namespace murmo {
namespace com {

namespace {

const wchar_t* const ProgID = L"MurmoProj.Murmo";
const wchar_t* const ClassName = L"Murmo Control";
// OLEMISC_SIMPLEFRAME | OLEMISC_ACTSLIKELABEL
const DWORD MiscStatus = 0x12000;

// A GUID in braced registry form is 38 characters, so 40 leaves room for the terminator.
std::wstring GuidText(REFGUID Guid) {
  wchar_t Text[40];
  StringFromGUID2(Guid, Text, 40);
  return Text;
}

// RegCreateKeyExW opens the key if it exists and creates it if not, then one REG_SZ value is
// written; a null Name writes the key's default value. The byte count includes the terminating
// null. The handle is closed whether or not the write worked.
HRESULT SetValue(const std::wstring& Key, const wchar_t* Name, const std::wstring& Value) {
  HKEY Handle = nullptr;
  LONG Result = RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_WRITE, nullptr, &Handle, nullptr);
  if (Result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(Result);
  Result = RegSetValueExW(Handle, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                          static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(Handle);
  return Result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Result);
}

HRESULT RegisterClassKeys() {
  const std::wstring Clsid = GuidText(CLSID_Murmo);
  const std::wstring ClassKey = L"CLSID\\" + Clsid;
  const std::wstring Path = ModulePath();
  // An empty path counts as failure, reported from GetLastError.
  if (Path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  const struct {
    std::wstring Key;
    const wchar_t* Name;
    std::wstring Value;
  } Entries[] = {
      {ClassKey, nullptr, ClassName},
      {ClassKey + L"\\InprocServer32", nullptr, Path},
      {ClassKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {ClassKey + L"\\ProgID", nullptr, ProgID},
      {ClassKey + L"\\Control", nullptr, L""},
      {ClassKey + L"\\MiscStatus", nullptr, L"0"},
      {ClassKey + L"\\MiscStatus\\1", nullptr, std::to_wstring(MiscStatus)},
      {ClassKey + L"\\ToolboxBitmap32", nullptr, Path + L", 1"},
      {ClassKey + L"\\TypeLib", nullptr, GuidText(LIBID_MurmoProj)},
      {ClassKey + L"\\Version", nullptr, L"1.0"},
      {ProgID, nullptr, ClassName},
      {std::wstring(ProgID) + L"\\CLSID", nullptr, Clsid},
  };
  // Entries are written in order and the first write that fails stops the loop; DllRegisterServer
  // then removes whatever was already written.
  for (const auto& Entry : Entries) {
    HRESULT Result = SetValue(Entry.Key, Entry.Name, Entry.Value);
    if (FAILED(Result)) return Result;
  }
  return S_OK;
}

HRESULT RegisterLibrary() {
  ITypeLib* Library = nullptr;
  HRESULT Result = ModuleTypeLib(&Library);
  if (FAILED(Result)) return Result;
  // RegisterTypeLib takes a non-const path, hence the mutable copy passed through data().
  std::wstring Path = ModulePath();
  Result = RegisterTypeLib(Library, Path.data(), nullptr);
  Library->Release();
  return Result;
}

// Removes everything registration writes; true when nothing was left behind that could be removed.
HRESULT UnregisterAll() {
  HRESULT Outcome = S_OK;
  const std::wstring ClassKey = L"CLSID\\" + GuidText(CLSID_Murmo);
  // RegDeleteTreeW removes each key with all its subkeys. A key that is already missing is not an
  // error, so unregistering twice still returns S_OK.
  for (const std::wstring& Key : {ClassKey, std::wstring(ProgID)}) {
    LONG Result = RegDeleteTreeW(HKEY_CLASSES_ROOT, Key.c_str());
    if (Result != ERROR_SUCCESS && Result != ERROR_FILE_NOT_FOUND)
      Outcome = HRESULT_FROM_WIN32(Result);
  }
  // Results that only say the library was never registered or can't be found are ignored. Every
  // step runs even after an earlier failure, and the last error seen is returned.
  HRESULT Result = UnRegisterTypeLib(LIBID_MurmoProj, 1, 0, 0x409, SYS_WIN64);
  if (FAILED(Result) && Result != TYPE_E_REGISTRYACCESS && Result != TYPE_E_CANTLOADLIBRARY &&
      Result != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && Result != TYPE_E_LIBNOTREGISTERED)
    Outcome = Result;
  return Outcome;
}

}  // namespace

}  // namespace com
}  // namespace murmo

using namespace murmo::com;

// The type library is registered only after every class key was written. On any failure the
// partial registration is removed and the first error is returned; the cleanup's own result is
// discarded.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT Result = RegisterClassKeys();
  if (SUCCEEDED(Result)) Result = RegisterLibrary();
  if (FAILED(Result)) {
    UnregisterAll();
    return Result;
  }
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return UnregisterAll();
}
