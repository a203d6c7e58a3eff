/*
 * Runs the in-process COM server's module state. DllGetClassObject hands out one static class
 * factory, whose CreateInstance makes TMurmoControl objects. Object and lock counts, together with
 * the notification window, decide whether DllCanUnloadNow lets the DLL go. The platform and the
 * type library are made on first use and freed by ModuleUnloading when FreeLibrary unloads the
 * DLL. BSTR conversions use the ANSI code page.
 */
#include "ComModule.h"

#include <memory>

#include "MurmoControl.h"
#include "MurmoProj.h"
#include "platform/win32/Win32Dispatch.h"
#include "platform/win32/Win32Platform.h"
#include "support/ProgramStartup.h"

namespace murmo {
namespace com {

namespace {

// Set by DllMain on attach; ModulePath reads the module's file name through it.
HINSTANCE Instance = nullptr;
LONG Objects = 0;
LONG Locks = 0;
std::unique_ptr<TWin32Platform> Platform;
bool Started = false;
ITypeLib* TypeLib = nullptr;

// The class factory of Murmo: static, not counted as an object.
class TClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IClassFactory)) {
      *Object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object that is never freed, so AddRef and Release keep no count and
  // return fixed values.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* Outer, REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    return TMurmoControl::Create(Iid, Object);
  }
  STDMETHODIMP LockServer(BOOL Lock) override {
    LockModule(Lock != FALSE);
    return S_OK;
  }
};

TClassFactory Factory;

}  // namespace

HINSTANCE ModuleInstance() {
  return Instance;
}

std::wstring ModulePath() {
  std::wstring Path(MAX_PATH, L'\0');
  // A return equal to the buffer size means the name was cut, so the buffer doubles (260, then
  // 520) and the call repeats; 0 means failure and gives empty text.
  for (;;) {
    DWORD Length = GetModuleFileNameW(Instance, Path.data(), static_cast<DWORD>(Path.size()));
    if (Length == 0) return std::wstring();
    if (Length < Path.size()) {
      Path.resize(Length);
      return Path;
    }
    Path.resize(Path.size() * 2);
  }
}

void ObjectCreated() {
  ++Objects;
}

void ObjectDestroyed() {
  // When the last object goes, the notification window may be destroyed as well.
  if (--Objects == 0) TNotifyWindow::DestroyIfUnused();
}

void LockModule(bool Lock) {
  if (Lock)
    ++Locks;
  else
    --Locks;
}

// Any live object or server lock keeps the module loaded.
bool ModuleIdle() {
  if (Objects != 0 || Locks != 0) return false;
  // A look-up still under way keeps the notification window, whose procedure lives here.
  TNotifyWindow::DestroyIfUnused();
  return !TNotifyWindow::Exists();
}

TWin32Platform& ModulePlatform() {
  if (!Platform) Platform = std::make_unique<TWin32Platform>();
  // ProgramStartup runs once; Started tells ModuleUnloading whether ProgramShutdown is due.
  if (!Started) {
    Started = true;
    ProgramStartup(*Platform);
  }
  return *Platform;
}

HRESULT ModuleTypeLib(ITypeLib** Library) {
  if (!Library) return E_POINTER;
  // Loaded once from the module's own file and cached; each caller gets its own reference and must
  // Release it.
  if (!TypeLib) {
    HRESULT Result = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &TypeLib);
    if (FAILED(Result)) return Result;
  }
  TypeLib->AddRef();
  *Library = TypeLib;
  return S_OK;
}

HRESULT ModuleTypeInfo(REFGUID Guid, ITypeInfo** Info) {
  ITypeLib* Library = nullptr;
  HRESULT Result = ModuleTypeLib(&Library);
  if (FAILED(Result)) return Result;
  Result = Library->GetTypeInfoOfGuid(Guid, Info);
  Library->Release();
  return Result;
}

std::string FromBSTR(BSTR Value) {
  if (!Value) return std::string();
  int Length = static_cast<int>(SysStringLen(Value));
  if (Length == 0) return std::string();
  // The first call measures the converted size and the second fills the text; a null or empty BSTR
  // gives empty text.
  int Size = WideCharToMultiByte(CP_ACP, 0, Value, Length, nullptr, 0, nullptr, nullptr);
  std::string Text(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_ACP, 0, Value, Length, Text.data(), Size, nullptr, nullptr);
  return Text;
}

BSTR ToBSTR(const std::string& Value) {
  int Length = static_cast<int>(Value.size());
  int Size = Length ? MultiByteToWideChar(CP_ACP, 0, Value.data(), Length, nullptr, 0) : 0;
  // An empty string still gives a zero-length BSTR.
  BSTR Text = SysAllocStringLen(nullptr, static_cast<UINT>(Size));
  if (Text && Size) MultiByteToWideChar(CP_ACP, 0, Value.data(), Length, Text, Size);
  return Text;
}

HRESULT GetClassObject(REFCLSID Clsid, REFIID Iid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (!IsEqualCLSID(Clsid, CLSID_Murmo)) return CLASS_E_CLASSNOTAVAILABLE;
  return Factory.QueryInterface(Iid, Object);
}

// Order matters: the type library goes first, then ProgramShutdown, and only then the platform
// that start-up was given.
void ModuleUnloading() {
  if (TypeLib) {
    TypeLib->Release();
    TypeLib = nullptr;
  }
  if (Started) {
    ProgramShutdown();
    Started = false;
  }
  Platform.reset();
}

}  // namespace com
}  // namespace murmo

using namespace murmo::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE Module, DWORD Reason, LPVOID Reserved) {
  if (Reason == DLL_PROCESS_ATTACH) {
    Instance = Module;
    DisableThreadLibraryCalls(Module);
  } else if (Reason == DLL_PROCESS_DETACH && !Reserved) {
    // Unloaded by FreeLibrary (not at process end): free what start-up made.
    ModuleUnloading();
    // Runs only on a FreeLibrary unload, after ModuleUnloading, and unregisters the window class
    // "MurmoPanel" registered under this module.
    UnregisterClassA("MurmoPanel", Module);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID Clsid, REFIID Iid, void** Object) {
  return GetClassObject(Clsid, Iid, Object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return ModuleIdle() ? S_OK : S_FALSE;
}
