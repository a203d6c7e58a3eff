// murmo-com-tests: a minimal control container run under Wine against build/windows/bin/murmo.ocx.
// It registers the control with regsvr32, checks the registry and the registered type library,
// drives every IMurmo member late-bound (by name, as a page's script does) and early-bound,
// connects an event sink, chats through a murmo-server given on the command line, sites and
// in-place activates the control, releases it all, checks DllCanUnloadNow and unregisters. Each
// failed check prints "FAILED"; the last line is the summary the CTest wrapper requires.
//
// Usage: murmo-com-tests SERVER_ADDRESS   (a murmo-server listening on SERVER_ADDRESS:10255)
// Windows headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ocidl.h>
#include <aclapi.h>
#include <objsafe.h>
#include <olectl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "MurmoProj.h"

namespace {

// Totals of all Check calls and of the failed ones; main prints both in the summary line and exits
// 1 when Failures is not zero.
int Checks = 0;
int Failures = 0;

// Every assertion in the test goes through here, so Checks counts them whether they pass or not.
void Check(bool Condition, const std::string& What) {
  ++Checks;
  if (!Condition) {
    ++Failures;
    std::printf("FAILED: %s\n", What.c_str());
    // Flushed at once so failures already printed survive if a later crash ends the process
    // through CrashFilter.
    std::fflush(stdout);
  }
}

std::string Hex(HRESULT Result) {
  char Text[16];
  // Sixteen bytes hold "0x", eight hex digits and the terminator; the cast to unsigned long makes
  // failure codes print with their high bit set instead of as negative numbers.
  std::snprintf(Text, sizeof Text, "0x%08lX", static_cast<unsigned long>(Result));
  return Text;
}

void CheckHr(HRESULT Result, HRESULT Expected, const std::string& What) {
  // Both codes go into the message, so a failure shows what actually came back.
  Check(Result == Expected, What + " returned " + Hex(Result) + ", expected " + Hex(Expected));
}

std::string Narrow(const wchar_t* Text) {
  if (!Text) return std::string();
  // A length of -1 makes the measurement include the terminator: L"Ann" measures 4, giving a
  // 3-character string, and the second call writes the text plus terminator into it.
  int Size = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
  // A failed measurement (Size 0) or an empty input gives an empty string and skips the second
  // conversion.
  std::string Result(static_cast<size_t>(Size > 0 ? Size - 1 : 0), '\0');
  if (Size > 1) WideCharToMultiByte(CP_UTF8, 0, Text, -1, Result.data(), Size, nullptr, nullptr);
  return Result;
}

std::wstring Wide(const std::string& Text) {
  // The same measure-then-convert steps as Narrow in the other direction; the input is taken as
  // UTF-8.
  int Size = MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, nullptr, 0);
  std::wstring Result(static_cast<size_t>(Size > 0 ? Size - 1 : 0), L'\0');
  if (Size > 1) MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, Result.data(), Size);
  return Result;
}

std::wstring GuidText(REFGUID Guid) {
  wchar_t Text[40];
  // Forty characters fit the braced GUID text and its terminator, the form used by the CLSID and
  // TypeLib registry keys checked below.
  StringFromGUID2(Guid, Text, 40);
  return Text;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* Info) {
  // Prints the exception code and address and exits with 3, a code distinct from main's 0, 1 and
  // 2, so a crash is never read as a test result.
  std::printf("UNHANDLED EXCEPTION 0x%08lX at %p\n",
              static_cast<unsigned long>(Info->ExceptionRecord->ExceptionCode),
              Info->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  // ExitProcess ends the run here; the filter never hands the exception back to the system.
  ExitProcess(3);
}

// Runs the message loop until Done() or until Milliseconds have passed; true when Done().
bool PumpUntil(const std::function<bool()>& Done, DWORD Milliseconds) {
  // Elapsed time is an unsigned subtraction of tick counts, which stays correct across a
  // GetTickCount wrap.
  DWORD Start = GetTickCount();
  for (;;) {
    MSG Message;
    while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&Message);
      DispatchMessageW(&Message);
      // Done is tested after each dispatched message, so the loop stops as soon as an event
      // handler has produced what was awaited.
      if (Done()) return true;
    }
    if (Done()) return true;
    DWORD Spent = GetTickCount() - Start;
    if (Spent >= Milliseconds) return false;
    // Sleeps until new input arrives or the remaining time ends instead of spinning; with a Done
    // that is always false the function becomes a delay that still dispatches messages.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, Milliseconds - Spent, QS_ALLINPUT);
  }
}

// Runs a program and waits for it (bounded); its exit code, or -1.
int RunProgram(const std::wstring& CommandLine, DWORD Milliseconds) {
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process{};
  // CreateProcessW may write into its command-line buffer, so it gets a modifiable copy.
  std::wstring Line = CommandLine;
  if (!CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                      &Process))
    return -1;
  DWORD Code = static_cast<DWORD>(-1);
  // On a timeout the process is terminated and Code stays -1, as when CreateProcessW fails, so a
  // hung program never reads as success.
  if (WaitForSingleObject(Process.hProcess, Milliseconds) == WAIT_OBJECT_0)
    GetExitCodeProcess(Process.hProcess, &Code);
  else
    TerminateProcess(Process.hProcess, 1);
  CloseHandle(Process.hThread);
  CloseHandle(Process.hProcess);
  return static_cast<int>(Code);
}

// The default value (or Name) of a key under HKEY_CLASSES_ROOT; false when missing.
bool ReadClassesValue(const std::wstring& Key, const wchar_t* Name, std::wstring& Value) {
  wchar_t Buffer[1024];
  // RegGetValueW takes and returns the size in bytes, so sizeof is passed rather than a character
  // count; a value longer than the buffer fails and reads as missing.
  DWORD Size = sizeof Buffer;
  DWORD Type = 0;
  // RRF_RT_REG_SZ limits the read to string values, so a value of another type also reads as
  // missing.
  if (RegGetValueW(HKEY_CLASSES_ROOT, Key.c_str(), Name, RRF_RT_REG_SZ, &Type, Buffer, &Size) !=
      ERROR_SUCCESS)
    return false;
  Value = Buffer;
  return true;
}

bool ClassesKeyExists(const std::wstring& Key) {
  HKEY Handle = nullptr;
  // Opening with read access is the whole test; the handle is closed at once.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, KEY_READ, &Handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(Handle);
  return true;
}

// --- The IMurmo member table as the type library must give it, in vtable order ---

struct TMember {
  // The name the type library must report; a property's get and put rows share Name and Id and
  // differ only in Kind.
  const char* Name;
  DISPID Id;
  INVOKEKIND Kind;
  bool Hidden;
  const char* Type;  // of the value (property) or of the argument (method)
};

// Position matters: entry N is compared with function N of the vtable interface, so the 46 entries
// must follow the interface order. CheckLateBinding also looks each name up, repeating the lookup
// for names that appear twice.
const TMember Members[] = {
    {"Visible", 1, INVOKE_PROPERTYGET, true, "BOOL"},
    {"Visible", 1, INVOKE_PROPERTYPUT, true, "BOOL"},
    {"AutoScroll", 2, INVOKE_PROPERTYGET, false, "BOOL"},
    {"AutoScroll", 2, INVOKE_PROPERTYPUT, false, "BOOL"},
    {"AutoSize", 3, INVOKE_PROPERTYGET, false, "BOOL"},
    {"AutoSize", 3, INVOKE_PROPERTYPUT, false, "BOOL"},
    {"AxBorderStyle", 4, INVOKE_PROPERTYGET, false, "TxActiveFormBorderStyle"},
    {"AxBorderStyle", 4, INVOKE_PROPERTYPUT, false, "TxActiveFormBorderStyle"},
    {"Caption", -518, INVOKE_PROPERTYGET, false, "BSTR"},
    {"Caption", -518, INVOKE_PROPERTYPUT, false, "BSTR"},
    {"Color", -501, INVOKE_PROPERTYGET, false, "OLE_COLOR"},
    {"Color", -501, INVOKE_PROPERTYPUT, false, "OLE_COLOR"},
    {"Font", -512, INVOKE_PROPERTYGET, false, "IFontDisp*"},
    {"Font", -512, INVOKE_PROPERTYPUT, false, "IFontDisp*"},
    {"Font", -512, INVOKE_PROPERTYPUTREF, false, "IFontDisp*"},
    {"KeyPreview", 5, INVOKE_PROPERTYGET, false, "BOOL"},
    {"KeyPreview", 5, INVOKE_PROPERTYPUT, false, "BOOL"},
    {"PixelsPerInch", 6, INVOKE_PROPERTYGET, false, "I4"},
    {"PixelsPerInch", 6, INVOKE_PROPERTYPUT, false, "I4"},
    {"PrintScale", 7, INVOKE_PROPERTYGET, false, "TxPrintScale"},
    {"PrintScale", 7, INVOKE_PROPERTYPUT, false, "TxPrintScale"},
    {"Scaled", 8, INVOKE_PROPERTYGET, false, "BOOL"},
    {"Scaled", 8, INVOKE_PROPERTYPUT, false, "BOOL"},
    {"Active", 9, INVOKE_PROPERTYGET, true, "BOOL"},
    {"DropTarget", 10, INVOKE_PROPERTYGET, true, "BOOL"},
    {"DropTarget", 10, INVOKE_PROPERTYPUT, true, "BOOL"},
    {"HelpFile", 11, INVOKE_PROPERTYGET, true, "BSTR"},
    {"HelpFile", 11, INVOKE_PROPERTYPUT, true, "BSTR"},
    {"DoubleBuffered", 12, INVOKE_PROPERTYGET, true, "BOOL"},
    {"DoubleBuffered", 12, INVOKE_PROPERTYPUT, true, "BOOL"},
    {"VisibleDockClientCount", 13, INVOKE_PROPERTYGET, true, "I4"},
    {"Enabled", -514, INVOKE_PROPERTYGET, true, "BOOL"},
    {"Enabled", -514, INVOKE_PROPERTYPUT, true, "BOOL"},
    {"Cursor", 14, INVOKE_PROPERTYGET, false, "I2"},
    {"Cursor", 14, INVOKE_PROPERTYPUT, false, "I2"},
    {"Inputs", 15, INVOKE_PROPERTYGET, false, "BSTR"},
    {"Inputs", 15, INVOKE_PROPERTYPUT, false, "BSTR"},
    {"ReceiveBuffer", 16, INVOKE_PROPERTYGET, false, "BSTR"},
    {"ReceiveBuffer", 16, INVOKE_PROPERTYPUT, false, "BSTR"},
    {"UserListHTML", 17, INVOKE_PROPERTYGET, false, "BSTR"},
    {"UserListHTML", 17, INVOKE_PROPERTYPUT, false, "BSTR"},
    {"Send", 18, INVOKE_FUNC, false, "BSTR"},
    {"ImageIconURL", 19, INVOKE_PROPERTYGET, false, "BSTR"},
    {"ImageIconURL", 19, INVOKE_PROPERTYPUT, false, "BSTR"},
    {"UserListString", 20, INVOKE_PROPERTYGET, false, "BSTR"},
    {"UserListString", 20, INVOKE_PROPERTYPUT, false, "BSTR"},
};

struct TEvent {
  const char* Name;
  DISPID Id;
  // Whether the event method is declared to return HRESULT rather than void.
  bool ReturnsHresult;
  // Whether the event takes the single by-reference Key argument; only OnKeyPress does.
  bool HasKey;
};

// The order is the dispinterface's function order, compared index by index; the DISPIDs have gaps,
// and TEventRecorder::Invoke uses this table to turn a DISPID back into a name.
const TEvent Events[] = {
    {"OnActivate", 1, false, false}, {"OnClick", 2, false, false},
    {"OnCreate", 3, false, false},   {"OnDblClick", 5, false, false},
    {"OnDestroy", 6, false, false},  {"OnDeactivate", 7, false, false},
    {"OnKeyPress", 11, false, true}, {"OnPaint", 16, false, false},
    {"OnReceive", 17, true, false},  {"OnUserListHTML", 18, true, false},
};

std::string TypeName(ITypeInfo* Info, const TYPEDESC& Desc) {
  // Maps a parameter type to the spellings used in Members and Events; any other VARTYPE becomes
  // "VT" plus its number, which matches no entry and so appears in the failure text.
  switch (Desc.vt) {
    case VT_BOOL:
      return "BOOL";
    case VT_BSTR:
      return "BSTR";
    case VT_I4:
      return "I4";
    case VT_I2:
      return "I2";
    case VT_HRESULT:
      return "HRESULT";
    case VT_VOID:
      return "VOID";
    case VT_PTR:
      // Pointers recurse and add one star per level: Font's put parameter points to the
      // user-defined IFontDisp, giving "IFontDisp*", and its get parameter, one level deeper,
      // gives "IFontDisp**".
      return TypeName(Info, *Desc.lptdesc) + "*";
    case VT_USERDEFINED: {
      ITypeInfo* Ref = nullptr;
      std::string Name = "?";
      // A user-defined type is named by its own type info; "?" remains when the reference cannot
      // be resolved.
      if (SUCCEEDED(Info->GetRefTypeInfo(Desc.hreftype, &Ref))) {
        BSTR Text = nullptr;
        Ref->GetDocumentation(MEMBERID_NIL, &Text, nullptr, nullptr, nullptr);
        Name = Narrow(Text);
        SysFreeString(Text);
        Ref->Release();
      }
      return Name;
    }
    default:
      return "VT" + std::to_string(Desc.vt);
  }
}

std::string MemberName(ITypeInfo* Info, MEMBERID Id) {
  BSTR Name = nullptr;
  // A member id gives that member's name; MEMBERID_NIL gives the name of the type itself.
  // SysFreeString accepts a null result.
  Info->GetDocumentation(Id, &Name, nullptr, nullptr, nullptr);
  std::string Text = Narrow(Name);
  SysFreeString(Name);
  return Text;
}

std::string DocString(ITypeInfo* Info) {
  BSTR Doc = nullptr;
  // The second out-parameter is the help string, asked for the type as a whole through
  // MEMBERID_NIL.
  Info->GetDocumentation(MEMBERID_NIL, nullptr, &Doc, nullptr, nullptr);
  std::string Text = Narrow(Doc);
  SysFreeString(Doc);
  return Text;
}

// --- The registered type library, walked through ITypeInfo ---

void CheckTypeLibrary() {
  ITypeLib* Library = nullptr;
  // Loading through the registration shows the library was registered and not just embedded;
  // everything later in this function needs Library, hence the early return.
  HRESULT Result = LoadRegTypeLib(LIBID_MurmoProj, 1, 0, 0x409, &Library);
  CheckHr(Result, S_OK, "LoadRegTypeLib(MurmoProj 1.0)");
  if (FAILED(Result)) return;
  TLIBATTR* LibAttr = nullptr;
  Library->GetLibAttr(&LibAttr);
  Check(LibAttr->wMajorVerNum == 1 && LibAttr->wMinorVerNum == 0, "library version 1.0");
  Check(LibAttr->lcid == 0x409, "library locale 0x409");
  Check((LibAttr->wLibFlags & LIBFLAG_FCONTROL) != 0, "library flagged as a control library");
  Library->ReleaseTLibAttr(LibAttr);
  BSTR Name = nullptr, Doc = nullptr;
  // Index -1 asks for the library's own name and help string instead of one of its types.
  Library->GetDocumentation(-1, &Name, &Doc, nullptr, nullptr);
  Check(Narrow(Name) == "MurmoProj", "library name MurmoProj, got " + Narrow(Name));
  Check(Narrow(Doc) == "MurmoProj Library", "library help string, got " + Narrow(Doc));
  SysFreeString(Name);
  SysFreeString(Doc);

  // IMurmo: dual; its vtable part holds the members in order after IDispatch's seven.
  ITypeInfo* Dispatch = nullptr;
  // For a dual interface this GUID yields the dispatch half; the vtable half is reached below
  // through implemented type -1.
  Result = Library->GetTypeInfoOfGuid(IID_IMurmo, &Dispatch);
  CheckHr(Result, S_OK, "type info of IMurmo");
  if (SUCCEEDED(Result)) {
    TYPEATTR* Attr = nullptr;
    Dispatch->GetTypeAttr(&Attr);
    Check(Attr->typekind == TKIND_DISPATCH, "IMurmo is a dispatch interface");
    Check((Attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ==
              (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE),
          "IMurmo is dual and dispatchable");
    Check(Attr->wMajorVerNum == 1 && Attr->wMinorVerNum == 0, "IMurmo version 1.0");
    Dispatch->ReleaseTypeAttr(Attr);
    Check(DocString(Dispatch) == "Dispatch interface for Murmo Control", "IMurmo help string");
    HREFTYPE VtableRef = 0;
    ITypeInfo* Vtable = nullptr;
    // GetRefTypeOfImplType with -1 on a dual dispinterface gives the paired vtable interface,
    // whose functions carry vtable offsets.
    if (SUCCEEDED(Dispatch->GetRefTypeOfImplType(-1, &VtableRef)) &&
        SUCCEEDED(Dispatch->GetRefTypeInfo(VtableRef, &Vtable))) {
      Vtable->GetTypeAttr(&Attr);
      const UINT Count = sizeof Members / sizeof Members[0];
      Check(Attr->typekind == TKIND_INTERFACE, "IMurmo's vtable interface");
      Check((Attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) ==
                (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION),
            "IMurmo's vtable interface is dual and OLE-automation");
      Check(Attr->cFuncs == Count, "IMurmo has " + std::to_string(Count) + " functions, got " +
                                       std::to_string(Attr->cFuncs));
      // Bounded by both counts so a library with too few or too many functions cannot index past
      // Members or past its own functions; the count mismatch is reported on its own above.
      for (UINT Index = 0; Index < Attr->cFuncs && Index < Count; ++Index) {
        FUNCDESC* Func = nullptr;
        Vtable->GetFuncDesc(Index, &Func);
        const TMember& Want = Members[Index];
        std::string Where =
            std::string("IMurmo function ") + std::to_string(Index) + " (" + Want.Name + ")";
        Check(MemberName(Vtable, Func->memid) == Want.Name,
              Where + ": name " + MemberName(Vtable, Func->memid));
        Check(Func->memid == Want.Id, Where + ": DISPID " + std::to_string(Func->memid));
        Check(Func->invkind == Want.Kind, Where + ": kind");
        Check(((Func->wFuncFlags & FUNCFLAG_FHIDDEN) != 0) == Want.Hidden, Where + ": hidden flag");
        // The first member follows IDispatch's seven methods, so function 0 sits at 7 times the
        // pointer size, 56 in a 64-bit build and 28 in a 32-bit one, and each later member one
        // slot further.
        Check(Func->oVft == static_cast<SHORT>((7 + Index) * sizeof(void*)),
              Where + ": vtable slot");
        Check(Func->elemdescFunc.tdesc.vt == VT_HRESULT, Where + ": returns HRESULT");
        // In the vtable form every member has exactly one parameter: the retval pointer of a get,
        // the new value of a put, or the line of Send.
        Check(Func->cParams == 1, Where + ": one parameter");
        if (Func->cParams == 1) {
          const ELEMDESC& Param = Func->lprgelemdescParam[0];
          std::string Type = TypeName(Vtable, Param.tdesc);
          if (Want.Kind == INVOKE_PROPERTYGET) {
            Check((Param.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) != 0, Where + ": retval");
            // A get's parameter points to the value, so it has one more level than the table:
            // Caption's is "BSTR*" where the entry says "BSTR".
            Check(Type == std::string(Want.Type) + "*", Where + ": value type " + Type);
          } else {
            Check(Type == Want.Type, Where + ": value type " + Type);
          }
        }
        Vtable->ReleaseFuncDesc(Func);
      }
      Vtable->ReleaseTypeAttr(Attr);
      Vtable->Release();
    } else {
      Check(false, "IMurmo's vtable interface");
    }
    Dispatch->Release();
  }

  ITypeInfo* EventsInfo = nullptr;
  Result = Library->GetTypeInfoOfGuid(DIID_IMurmoEvents, &EventsInfo);
  CheckHr(Result, S_OK, "type info of IMurmoEvents");
  if (SUCCEEDED(Result)) {
    TYPEATTR* Attr = nullptr;
    EventsInfo->GetTypeAttr(&Attr);
    // The events interface must be a plain dispinterface, not dual, since sinks implement it
    // through IDispatch::Invoke alone.
    Check(Attr->typekind == TKIND_DISPATCH && !(Attr->wTypeFlags & TYPEFLAG_FDUAL),
          "IMurmoEvents is a pure dispinterface");
    Check((Attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE) != 0, "IMurmoEvents is dispatchable");
    Check(Attr->cFuncs == 10, "IMurmoEvents has ten events, got " + std::to_string(Attr->cFuncs));
    Check(DocString(EventsInfo) == "Events interface for Murmo Control",
          "IMurmoEvents help string");
    // Bounded by ten so a longer interface cannot run past Events; the count check above reports
    // the difference.
    for (UINT Index = 0; Index < Attr->cFuncs && Index < 10; ++Index) {
      FUNCDESC* Func = nullptr;
      EventsInfo->GetFuncDesc(Index, &Func);
      const TEvent& Want = Events[Index];
      std::string Where = std::string("event ") + Want.Name;
      Check(MemberName(EventsInfo, Func->memid) == Want.Name, Where + ": name");
      Check(Func->memid == Want.Id, Where + ": DISPID " + std::to_string(Func->memid));
      Check(Func->invkind == INVOKE_FUNC, Where + ": a method");
      std::string Returns = TypeName(EventsInfo, Func->elemdescFunc.tdesc);
      // OnReceive and OnUserListHTML are the two events declared to return HRESULT; the others
      // return nothing.
      Check(Returns == (Want.ReturnsHresult ? "HRESULT" : "VOID"), Where + ": returns " + Returns);
      Check(Func->cParams == (Want.HasKey ? 1 : 0), Where + ": parameter count");
      if (Want.HasKey && Func->cParams == 1) {
        const ELEMDESC& Key = Func->lprgelemdescParam[0];
        Check(TypeName(EventsInfo, Key.tdesc) == "I2*",
              Where + ": Key is a 16-bit integer by reference");
        // Both in and out must be set, since a sink may write a new key through the reference, as
        // TEventRecorder does with KeyReplacement.
        Check((Key.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)) ==
                  (PARAMFLAG_FIN | PARAMFLAG_FOUT),
              Where + ": Key is in/out");
        BSTR Names[2] = {};
        UINT Got = 0;
        // GetNames lists the member's own name first and then its parameters, so the argument name
        // is Names[1]; both strings are freed, null included.
        EventsInfo->GetNames(Func->memid, Names, 2, &Got);
        Check(Got == 2 && Narrow(Names[1]) == "Key", Where + ": argument named Key");
        SysFreeString(Names[0]);
        SysFreeString(Names[1]);
      }
      EventsInfo->ReleaseFuncDesc(Func);
    }
    EventsInfo->ReleaseTypeAttr(Attr);
    EventsInfo->Release();
  }

  ITypeInfo* Class = nullptr;
  Result = Library->GetTypeInfoOfGuid(CLSID_Murmo, &Class);
  CheckHr(Result, S_OK, "type info of Murmo");
  if (SUCCEEDED(Result)) {
    TYPEATTR* Attr = nullptr;
    Class->GetTypeAttr(&Attr);
    Check(Attr->typekind == TKIND_COCLASS, "Murmo is a coclass");
    Check((Attr->wTypeFlags & (TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL)) ==
              (TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL),
          "Murmo is creatable and a control");
    // Exactly two implemented types, checked by name in the loop: IMurmo must be the default and
    // IMurmoEvents the default source.
    Check(Attr->cImplTypes == 2, "Murmo implements two interfaces");
    Check(MemberName(Class, MEMBERID_NIL) == "Murmo" && DocString(Class) == "Murmo Control",
          "Murmo's name and help string");
    for (UINT Index = 0; Index < Attr->cImplTypes; ++Index) {
      INT Flags = 0;
      HREFTYPE Ref = 0;
      ITypeInfo* Impl = nullptr;
      Class->GetImplTypeFlags(Index, &Flags);
      Class->GetRefTypeOfImplType(Index, &Ref);
      Class->GetRefTypeInfo(Ref, &Impl);
      // A failed lookup leaves Impl null and the name empty, which falls into the second branch
      // and fails its check.
      std::string ImplName = Impl ? MemberName(Impl, MEMBERID_NIL) : "";
      if (Impl) Impl->Release();
      if (ImplName == "IMurmo")
        Check(Flags == IMPLTYPEFLAG_FDEFAULT, "IMurmo is Murmo's default interface");
      else
        Check(ImplName == "IMurmoEvents" && Flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE),
              "IMurmoEvents is Murmo's default source, got " + ImplName);
    }
    Class->ReleaseTypeAttr(Attr);
    Class->Release();
  }

  // The enumerations, by name, with their constants in order.
  struct TEnum {
    const wchar_t* Name;
    std::vector<std::pair<std::string, int>> Values;
  } Enums[] = {
      {L"TxActiveFormBorderStyle",
       {{"afbNone", 0}, {"afbSingle", 1}, {"afbSunken", 2}, {"afbRaised", 3}}},
      {L"TxPrintScale", {{"poNone", 0}, {"poProportional", 1}, {"poPrintToFit", 2}}},
      {L"TxMouseButton", {{"mbLeft", 0}, {"mbRight", 1}, {"mbMiddle", 2}}},
  };
  for (const TEnum& Want : Enums) {
    // FindName takes the capacity in Count and returns how many it found, so one slot is enough
    // for a type name.
    ITypeInfo* Found[1] = {};
    MEMBERID Ids[1] = {};
    USHORT Count = 1;
    // Copied into a writable string because FindName takes a non-const name.
    std::wstring Name = Want.Name;
    // A hash value of 0 lets the library compute the hash itself.
    Library->FindName(Name.data(), 0, Found, Ids, &Count);
    std::string Where = "enumeration " + Narrow(Want.Name);
    Check(Count == 1 && Found[0], Where + " is in the library");
    if (Count != 1 || !Found[0]) continue;
    TYPEATTR* Attr = nullptr;
    Found[0]->GetTypeAttr(&Attr);
    Check(Attr->typekind == TKIND_ENUM, Where + " is an enumeration");
    Check(Attr->cVars == Want.Values.size(), Where + " constant count");
    for (UINT Index = 0; Index < Attr->cVars && Index < Want.Values.size(); ++Index) {
      VARDESC* Var = nullptr;
      Found[0]->GetVarDesc(Index, &Var);
      VARIANT Value;
      VariantInit(&Value);
      // Each constant is converted to VT_I4 so the comparison does not depend on the integer type
      // the library stored it as.
      VariantChangeType(&Value, Var->lpvarValue, 0, VT_I4);
      Check(MemberName(Found[0], Var->memid) == Want.Values[Index].first &&
                V_I4(&Value) == Want.Values[Index].second,
            Where + " constant " + Want.Values[Index].first);
      Found[0]->ReleaseVarDesc(Var);
    }
    Found[0]->ReleaseTypeAttr(Attr);
    Found[0]->Release();
  }
  Library->Release();
}

// --- Registry entries written by DllRegisterServer ---

void CheckRegistry(const std::wstring& OcxPath, bool Registered) {
  // The class key names the CLSID in braced text, as GuidText produces it.
  const std::wstring ClassKey = L"CLSID\\" + GuidText(CLSID_Murmo);
  std::wstring Value;
  // After unregistration every key registration wrote must be gone and the type library must no
  // longer load.
  if (!Registered) {
    Check(!ClassesKeyExists(ClassKey), "class key removed by unregistration");
    Check(!ClassesKeyExists(L"MurmoProj.Murmo"), "ProgID removed by unregistration");
    Check(!ClassesKeyExists(L"TypeLib\\" + GuidText(LIBID_MurmoProj)), "type library unregistered");
    ITypeLib* Library = nullptr;
    Check(FAILED(LoadRegTypeLib(LIBID_MurmoProj, 1, 0, 0x409, &Library)),
          "no registered type library");
    if (Library) Library->Release();
    return;
  }
  Check(ReadClassesValue(ClassKey, nullptr, Value) && Value == L"Murmo Control", "class name");
  // Paths are compared ordinally with case ignored, since the registered path may differ from
  // OcxPath only in letter case.
  Check(ReadClassesValue(ClassKey + L"\\InprocServer32", nullptr, Value) &&
            CompareStringOrdinal(Value.c_str(), -1, OcxPath.c_str(), -1, TRUE) == CSTR_EQUAL,
        "InprocServer32 names murmo.ocx: " + Narrow(Value.c_str()));
  Check(ReadClassesValue(ClassKey + L"\\InprocServer32", L"ThreadingModel", Value) &&
            Value == L"Apartment",
        "apartment threading");
  Check(ReadClassesValue(ClassKey + L"\\ProgID", nullptr, Value) && Value == L"MurmoProj.Murmo",
        "ProgID");
  Check(ClassesKeyExists(ClassKey + L"\\Control"), "Control key");
  // The MiscStatus flags under aspect key 1 are written in decimal; 73728 is 0x12000, the same
  // value QuickActivate and GetMiscStatus must report in CheckEmbedding.
  Check(ReadClassesValue(ClassKey + L"\\MiscStatus\\1", nullptr, Value) && Value == L"73728",
        "MiscStatus 0x12000 for the content aspect");
  // The toolbox entry is the module path followed by ", 1", the resource number looked up below.
  Check(ReadClassesValue(ClassKey + L"\\ToolboxBitmap32", nullptr, Value) &&
            CompareStringOrdinal(Value.c_str(), -1, (OcxPath + L", 1").c_str(), -1, TRUE) ==
                CSTR_EQUAL,
        "ToolboxBitmap32 names bitmap 1 of murmo.ocx");
  Check(ReadClassesValue(ClassKey + L"\\TypeLib", nullptr, Value) &&
            Value == GuidText(LIBID_MurmoProj),
        "TypeLib");
  Check(ReadClassesValue(ClassKey + L"\\Version", nullptr, Value) && Value == L"1.0", "Version");
  Check(
      ReadClassesValue(L"MurmoProj.Murmo\\CLSID", nullptr, Value) && Value == GuidText(CLSID_Murmo),
      "ProgID's CLSID");
  // The path the type library was registered from must be the control module itself.
  BSTR Path = nullptr;
  Check(SUCCEEDED(QueryPathOfRegTypeLib(LIBID_MurmoProj, 1, 0, 0x409, &Path)) &&
            CompareStringOrdinal(Path, -1, OcxPath.c_str(), -1, TRUE) == CSTR_EQUAL,
        "type library registered from murmo.ocx: " + Narrow(Path));
  SysFreeString(Path);
  // The toolbox bitmap is resource 1 of the DLL.
  HMODULE Resources = LoadLibraryExW(OcxPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Loaded as a data file, so only the module's resources are mapped and none of its code runs;
  // resource type 2 is the bitmap type.
  Check(Resources && FindResourceW(Resources, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(2)) != nullptr,
        "toolbox bitmap resource 1");
  if (Resources) FreeLibrary(Resources);
}

// The text of chat HTML: tags removed (the formatter wraps every word in a span).
std::string PlainText(const std::string& Html) {
  // Everything from '<' to the next '>' is dropped and entities stay as written:
  // "<span>hello</span> <span>there</span>" gives "hello there", so a whole sentence can be
  // searched across word spans.
  std::string Text;
  bool InTag = false;
  for (char C : Html) {
    if (C == '<')
      InTag = true;
    else if (C == '>')
      InTag = false;
    else if (!InTag)
      Text += C;
  }
  return Text;
}

// --- The event sink ---

class TEventRecorder final : public IDispatch {
 public:
  std::vector<std::string> Log;  // event names, OnReceive with its buffer, OnKeyPress with its key
  std::string Received;          // the text of every ReceiveBuffer read inside OnReceive
  std::string LastUserListHTML;  // read inside OnUserListHTML
  IMurmo* Control = nullptr;     // not owned
  // Knobs for the re-entrancy checks, each acted on at the next OnReceive.
  IConnectionPoint* UnadviseFrom = nullptr;  // not owned
  // The connection cookie that Act passes to Unadvise; it must be the one this sink was advised
  // with.
  DWORD Cookie = 0;
  IDispatch* AdviseOther = nullptr;  // not owned
  // Filled by the Advise made inside Act; it stays zero until then, which the live chat checks.
  DWORD OtherCookie = 0;
  // When set, the next OnReceive drops the reference held in Control, which the test arranges to
  // be the last one.
  bool ReleaseControl = false;
  // When not zero, OnKeyPress writes this value back through the by-reference key after logging
  // the original.
  short KeyReplacement = 0;

  // Also answers DIID_IMurmoEvents with the same IDispatch, so a caller asking the sink for the
  // events interface gets this object.
  STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IDispatch) ||
        IsEqualIID(Iid, DIID_IMurmoEvents)) {
      *Object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  // References only counts; the object is never deleted, and the tests read the count to show the
  // control gave back every reference it took.
  STDMETHODIMP_(ULONG) AddRef() override { return ++References; }
  STDMETHODIMP_(ULONG) Release() override { return --References; }  // lives on the stack
  // No type information is offered and name lookup is not supported; the control reaches the sink
  // by DISPID.
  STDMETHODIMP GetTypeInfoCount(UINT* Count) override {
    *Count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                      EXCEPINFO*, UINT*) override {
    // Events arrive as method calls with positional arguments only; any other call is refused as
    // an unknown member.
    if (!(Flags & DISPATCH_METHOD) || Params->cNamedArgs != 0) return DISP_E_MEMBERNOTFOUND;
    const char* Name = "?";
    // An unknown DISPID is logged as "?"; the ids in Events are unique, so at most one name
    // matches.
    for (const TEvent& Event : Events)
      if (Event.Id == Id) Name = Event.Name;
    std::string Entry = Name;
    if (Id == 11) {
      // OnKeyPress must carry exactly one 16-bit integer by reference; anything else is a type
      // mismatch.
      if (Params->cArgs != 1 || V_VT(&Params->rgvarg[0]) != (VT_I2 | VT_BYREF))
        return DISP_E_TYPEMISMATCH;
      // The key is logged before any replacement: a WM_CHAR of 'x' logs "OnKeyPress:120" even when
      // KeyReplacement is set.
      Entry += ":" + std::to_string(*V_I2REF(&Params->rgvarg[0]));
      if (KeyReplacement) *V_I2REF(&Params->rgvarg[0]) = KeyReplacement;
    } else if (Params->cArgs != 0) {
      // Every other event must arrive without arguments.
      return DISP_E_BADPARAMCOUNT;
    }
    if (Id == 17 && Control) {
      BSTR Buffer = nullptr;
      // The buffer is read while the event runs, the time it is expected to hold text; the plain
      // text accumulates in Received and the raw HTML goes into the log entry.
      if (SUCCEEDED(Control->get_ReceiveBuffer(&Buffer))) {
        Received += PlainText(Narrow(Buffer));
        Entry += ":" + Narrow(Buffer);
      }
      SysFreeString(Buffer);
      // Act runs inside the event, so the unadvise, advise and release happen while the control is
      // still firing.
      Act();
    }
    if (Id == 18 && Control) {
      BSTR Html = nullptr;
      if (SUCCEEDED(Control->get_UserListHTML(&Html))) LastUserListHTML = Narrow(Html);
      SysFreeString(Html);
    }
    // Logged after Act, so an event during which the sink unadvises itself still records its own
    // entry.
    Log.push_back(Entry);
    // A caller that wants a result gets VT_EMPTY.
    if (Result) VariantInit(Result);
    return S_OK;
  }

  // Matches by prefix, so "OnClick" counts every click while "OnKeyPress:120" counts only keys
  // with that code.
  int Count(const std::string& Prefix) const {
    int Found = 0;
    for (const std::string& Entry : Log)
      if (Entry.compare(0, Prefix.size(), Prefix) == 0) ++Found;
    return Found;
  }

  ULONG References = 0;

 private:
  // Each knob is cleared before it acts, so a nested Invoke raised during the Unadvise, the Advise
  // or the Release does not repeat it.
  void Act() {
    if (UnadviseFrom) {
      IConnectionPoint* Point = UnadviseFrom;
      UnadviseFrom = nullptr;
      Check(SUCCEEDED(Point->Unadvise(Cookie)), "unadvise inside an event");
    }
    if (AdviseOther) {
      IDispatch* Other = AdviseOther;
      AdviseOther = nullptr;
      IConnectionPointContainer* Container = nullptr;
      IConnectionPoint* Point = nullptr;
      // The connection point is looked up afresh through Control rather than reusing UnadviseFrom.
      if (SUCCEEDED(Control->QueryInterface(IID_IConnectionPointContainer,
                                            reinterpret_cast<void**>(&Container))) &&
          SUCCEEDED(Container->FindConnectionPoint(DIID_IMurmoEvents, &Point))) {
        Check(SUCCEEDED(Point->Advise(Other, &OtherCookie)), "advise inside an event");
        Point->Release();
      }
      if (Container) Container->Release();
    }
    if (ReleaseControl) {
      ReleaseControl = false;
      IMurmo* Last = Control;
      // Control is cleared before Release, so once the last reference is gone no later event reads
      // through a freed pointer.
      Control = nullptr;
      Last->Release();
    }
  }
};

// --- Late binding through IDispatch ---

HRESULT InvokeByName(IDispatch* Object, const wchar_t* Name, WORD Flags, std::vector<VARIANT> Args,
                     VARIANT* Result, EXCEPINFO* Exception = nullptr) {
  // Args arrive by value, but copying a VARIANT copies the struct only and shares its BSTR or
  // interface pointer, so the caller still clears what it built.
  DISPID Id = 0;
  LPOLESTR Names[1] = {const_cast<LPOLESTR>(Name)};
  // The DISPID is resolved by name on every call, as a script does; an unknown name returns
  // GetIDsOfNames's failure without invoking anything.
  HRESULT Status = Object->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id);
  if (FAILED(Status)) return Status;
  // Arguments go in reverse order.
  std::vector<VARIANT> Reversed(Args.rbegin(), Args.rend());
  DISPID Put = DISPID_PROPERTYPUT;
  // With the reversed vector, arguments {Line, Extra} reach the control as rgvarg[0] = Extra and
  // rgvarg[1] = Line.
  DISPPARAMS Params{Reversed.data(), nullptr, static_cast<UINT>(Reversed.size()), 0};
  // Automation requires a property put to name its value with DISPID_PROPERTYPUT as the single
  // named argument.
  if (Flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    Params.rgdispidNamedArgs = &Put;
    Params.cNamedArgs = 1;
  }
  EXCEPINFO Local{};
  UINT ArgError = 0;
  // Result starts empty so the caller can always VariantClear it, even after a failure.
  if (Result) VariantInit(Result);
  Status = Object->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, Flags, &Params, Result,
                          Exception ? Exception : &Local, &ArgError);
  // When the caller supplied no EXCEPINFO, any strings the control filled in are freed here;
  // SysFreeString ignores null.
  if (!Exception) {
    SysFreeString(Local.bstrSource);
    SysFreeString(Local.bstrDescription);
    SysFreeString(Local.bstrHelpFile);
  }
  return Status;
}

VARIANT Bool(bool Value) {
  VARIANT V;
  VariantInit(&V);
  V_VT(&V) = VT_BOOL;
  // Automation's true is VARIANT_TRUE, which is -1, and false is 0.
  V_BOOL(&V) = Value ? VARIANT_TRUE : VARIANT_FALSE;
  return V;
}

VARIANT Int(VARTYPE Type, LONG Value) {
  VARIANT V;
  VariantInit(&V);
  V_VT(&V) = VT_I4;
  V_I4(&V) = Value;
  // Built as a 32-bit integer and converted in place when another type is asked for: Int(VT_I2,
  // -21) gives a VT_I2 holding -21, the type Cursor takes.
  if (Type != VT_I4) VariantChangeType(&V, &V, 0, Type);
  return V;
}

// Owned by the caller's vector; freed with FreeArgs.
VARIANT Text(const std::wstring& Value) {
  VARIANT V;
  VariantInit(&V);
  V_VT(&V) = VT_BSTR;
  // The BSTR is a fresh copy of Value; clearing the VARIANT frees it.
  V_BSTR(&V) = SysAllocString(Value.c_str());
  return V;
}

std::wstring GetText(IDispatch* Object, const wchar_t* Name) {
  VARIANT Result;
  // A failed get, a non-string result and a null BSTR all come back as empty text.
  HRESULT Status = InvokeByName(Object, Name, DISPATCH_PROPERTYGET, {}, &Result);
  std::wstring Value;
  if (SUCCEEDED(Status) && V_VT(&Result) == VT_BSTR)
    Value = V_BSTR(&Result) ? V_BSTR(&Result) : L"";
  VariantClear(&Result);
  return Value;
}

void CheckLateBinding(IDispatch* Object) {
  // Every member is found by name with its DISPID.
  for (const TMember& Member : Members) {
    std::wstring Name = Wide(Member.Name);
    LPOLESTR Names[1] = {Name.data()};
    DISPID Id = 0;
    // Every name must resolve to the table's DISPID; get and put rows repeat the lookup for the
    // same name.
    Check(SUCCEEDED(Object->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id)) &&
              Id == Member.Id,
          std::string("GetIDsOfNames(") + Member.Name + ")");
  }
  {
    // The cast is needed only because GetIDsOfNames takes non-const names; the text is not written
    // to.
    LPOLESTR Names[1] = {const_cast<LPOLESTR>(L"NoSuchMember")};
    DISPID Id = 0;
    CheckHr(Object->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id), DISP_E_UNKNOWNNAME,
            "GetIDsOfNames of an unknown name");
  }

  // Each read-write panel property takes a value and gives it back, the way a script sets it.
  struct TRoundTrip {
    const wchar_t* Name;
    VARIANT Value;
  } Trips[] = {
      {L"Visible", Bool(false)},        {L"AutoScroll", Bool(false)},
      {L"AutoSize", Bool(true)},        {L"AxBorderStyle", Int(VT_I4, 2)},
      {L"Caption", Text(L"Chat room")}, {L"Color", Int(VT_I4, 0x00204080)},
      {L"KeyPreview", Bool(true)},      {L"PixelsPerInch", Int(VT_I4, 120)},
      {L"PrintScale", Int(VT_I4, 2)},   {L"Scaled", Bool(false)},
      {L"DropTarget", Bool(true)},      {L"HelpFile", Text(L"chat.hlp")},
      {L"DoubleBuffered", Bool(true)},  {L"Enabled", Bool(false)},
      {L"Cursor", Int(VT_I2, -21)},
  };
  // Each value is put and read back; the result is converted to the put's type first, so the
  // comparison holds whatever integer or boolean type the get returns.
  for (TRoundTrip& Trip : Trips) {
    std::string Where = Narrow(Trip.Name);
    CheckHr(InvokeByName(Object, Trip.Name, DISPATCH_PROPERTYPUT, {Trip.Value}, nullptr), S_OK,
            "put " + Where);
    VARIANT Got;
    CheckHr(InvokeByName(Object, Trip.Name, DISPATCH_PROPERTYGET, {}, &Got), S_OK, "get " + Where);
    VariantChangeType(&Got, &Got, 0, V_VT(&Trip.Value));
    Check(VarCmp(&Got, &Trip.Value, LOCALE_USER_DEFAULT, 0) == static_cast<HRESULT>(VARCMP_EQ),
          Where + " reads back what was put");
    VariantClear(&Got);
    // Clearing each trip's value frees the BSTRs made by Text.
    VariantClear(&Trip.Value);
  }
  // The round trips left these four false; they are put back to true so the checks that follow
  // start from a visible, enabled control.
  for (const wchar_t* Name : {L"Visible", L"Enabled", L"AutoScroll", L"Scaled"})
    InvokeByName(Object, Name, DISPATCH_PROPERTYPUT, {Bool(true)}, nullptr);

  // Booleans cross as -1 and 0.
  VARIANT Got;
  InvokeByName(Object, L"Visible", DISPATCH_PROPERTYGET, {}, &Got);
  // Visible was just set true, so the get must give VT_BOOL holding VARIANT_TRUE.
  Check(V_VT(&Got) == VT_BOOL && V_BOOL(&Got) == VARIANT_TRUE, "true is -1");
  // Both are read-only: the get must succeed and a put of 1 must fail.
  for (const wchar_t* Name : {L"Active", L"VisibleDockClientCount"}) {
    CheckHr(InvokeByName(Object, Name, DISPATCH_PROPERTYGET, {}, &Got), S_OK,
            "get " + Narrow(Name));
    VariantClear(&Got);
    // An integer VARIANT owns nothing, so it needs no clearing.
    VARIANT Value = Int(VT_I4, 1);
    Check(FAILED(InvokeByName(Object, Name, DISPATCH_PROPERTYPUT, {Value}, nullptr)),
          Narrow(Name) + " is read-only");
  }

  // The font is an object.
  CheckHr(InvokeByName(Object, L"Font", DISPATCH_PROPERTYGET, {}, &Got), S_OK, "get Font");
  Check(V_VT(&Got) == VT_DISPATCH && V_DISPATCH(&Got) != nullptr, "Font is a font object");
  if (V_VT(&Got) == VT_DISPATCH && V_DISPATCH(&Got)) {
    // A struct copy sharing the same font reference; it is passed to putref and put and released
    // once when Got is cleared.
    VARIANT Font = Got;
    CheckHr(InvokeByName(Object, L"Font", DISPATCH_PROPERTYPUTREF, {Font}, nullptr), S_OK,
            "putref Font");
    CheckHr(InvokeByName(Object, L"Font", DISPATCH_PROPERTYPUT, {Font}, nullptr), S_OK, "put Font");
  }
  VariantClear(&Got);

  // The chat members: outputs read empty, puts of outputs change nothing.
  for (const wchar_t* Name : {L"ReceiveBuffer", L"UserListHTML", L"UserListString"}) {
    VARIANT Junk = Text(L"junk");
    // Puts on these output properties succeed but change nothing, so each still reads empty
    // afterwards.
    CheckHr(InvokeByName(Object, Name, DISPATCH_PROPERTYPUT, {Junk}, nullptr), S_OK,
            "put " + Narrow(Name));
    // InvokeByName takes no ownership, so the BSTR is freed after the call.
    VariantClear(&Junk);
    Check(GetText(Object, Name).empty(), Narrow(Name) + " reads empty");
  }
  // The icon list is two lines joined by CR LF; the put must be accepted and a later get must
  // still read empty.
  VARIANT Icons = Text(L"http://img.example/1.png\r\nhttp://img.example/2.png");
  CheckHr(InvokeByName(Object, L"ImageIconURL", DISPATCH_PROPERTYPUT, {Icons}, nullptr), S_OK,
          "put ImageIconURL");
  VariantClear(&Icons);
  Check(GetText(Object, L"ImageIconURL").empty(), "ImageIconURL reads empty after a put");
  Check(GetText(Object, L"Inputs").empty(), "Inputs reads empty before it is set");
  VARIANT Line = Text(L"nobody hears this");
  // With no Inputs set there is no connection, yet Send must still succeed.
  HRESULT SendResult = InvokeByName(Object, L"Send", DISPATCH_METHOD, {Line}, nullptr);
  Check(SUCCEEDED(SendResult), "Send before Inputs returned " + Hex(SendResult));

  // The argument count is checked: surplus and missing arguments are refused.
  VARIANT Extra = Text(L"extra");
  // Two arguments, none, and an argument on a property get must each be refused with
  // DISP_E_BADPARAMCOUNT instead of being accepted.
  CheckHr(InvokeByName(Object, L"Send", DISPATCH_METHOD, {Line, Extra}, nullptr),
          DISP_E_BADPARAMCOUNT, "Send with two arguments");
  CheckHr(InvokeByName(Object, L"Send", DISPATCH_METHOD, {}, nullptr), DISP_E_BADPARAMCOUNT,
          "Send without its argument");
  CheckHr(InvokeByName(Object, L"Caption", DISPATCH_PROPERTYGET, {Extra}, &Got),
          DISP_E_BADPARAMCOUNT, "get Caption with an argument");
  VariantClear(&Line);
  VariantClear(&Extra);

  // A failing member is a failing HRESULT (an exception with the member's code when late-bound).
  VARIANT Bad = Text(L"not;enough;fields");
  // Three fields are fewer than the launcher string holds (the one in CheckLiveChat has eight);
  // with an EXCEPINFO supplied, the failure comes back as DISP_E_EXCEPTION carrying the member's
  // own failing code in scode, and its strings are freed below.
  EXCEPINFO Exception{};
  HRESULT Status =
      InvokeByName(Object, L"Inputs", DISPATCH_PROPERTYPUT, {Bad}, nullptr, &Exception);
  Check(Status == DISP_E_EXCEPTION && FAILED(Exception.scode),
        "a launcher string that does not decode fails the late-bound put: " + Hex(Status) + " " +
            Hex(Exception.scode));
  SysFreeString(Exception.bstrSource);
  SysFreeString(Exception.bstrDescription);
  SysFreeString(Exception.bstrHelpFile);
  VariantClear(&Bad);
}

// --- Early binding through the vtable ---

void CheckEarlyBinding(IMurmo* Murmo) {
  // Direct vtable calls with IMurmo's typed values; each put is followed by a get of the same
  // member.
  VARIANT_BOOL Flag = VARIANT_FALSE;
  CheckHr(Murmo->put_AutoSize(VARIANT_TRUE), S_OK, "put_AutoSize");
  Check(SUCCEEDED(Murmo->get_AutoSize(&Flag)) && Flag == VARIANT_TRUE, "get_AutoSize");
  // Puts the default back after the check; its result is not checked.
  Murmo->put_AutoSize(VARIANT_FALSE);
  ::TxActiveFormBorderStyle Style = afbNone;
  CheckHr(Murmo->put_AxBorderStyle(afbRaised), S_OK, "put_AxBorderStyle");
  Check(SUCCEEDED(Murmo->get_AxBorderStyle(&Style)) && Style == afbRaised, "get_AxBorderStyle");
  // TxActiveFormBorderStyle ends at 3, so 9 lies outside it and must be refused.
  Check(FAILED(Murmo->put_AxBorderStyle(static_cast<::TxActiveFormBorderStyle>(9))),
        "an unknown border style is refused");
  ::TxPrintScale Scale = poNone;
  CheckHr(Murmo->put_PrintScale(poPrintToFit), S_OK, "put_PrintScale");
  Check(SUCCEEDED(Murmo->get_PrintScale(&Scale)) && Scale == poPrintToFit, "get_PrintScale");
  LONG Number = 0;
  CheckHr(Murmo->put_PixelsPerInch(144), S_OK, "put_PixelsPerInch");
  Check(SUCCEEDED(Murmo->get_PixelsPerInch(&Number)) && Number == 144, "get_PixelsPerInch");
  // Read-only, and a control that is not sited reports 0.
  Check(SUCCEEDED(Murmo->get_VisibleDockClientCount(&Number)) && Number == 0,
        "get_VisibleDockClientCount");
  short Cursor = 0;
  CheckHr(Murmo->put_Cursor(-11), S_OK, "put_Cursor");
  Check(SUCCEEDED(Murmo->get_Cursor(&Cursor)) && Cursor == -11, "get_Cursor");
  OLE_COLOR Color = 0;
  CheckHr(Murmo->put_Color(RGB(10, 20, 30)), S_OK, "put_Color");
  Check(SUCCEEDED(Murmo->get_Color(&Color)) && Color == RGB(10, 20, 30), "get_Color");

  // Text crosses as the ANSI code page: a Latin-1 letter survives the round trip.
  BSTR Caption = SysAllocString(L"Caf\u00e9 Murmo");
  CheckHr(Murmo->put_Caption(Caption), S_OK, "put_Caption");
  SysFreeString(Caption);
  // Reset to null so a failing get leaves nothing to free a second time; SysFreeString of null
  // does nothing.
  Caption = nullptr;
  Check(SUCCEEDED(Murmo->get_Caption(&Caption)) && Caption &&
            std::wstring(Caption) == L"Caf\u00e9 Murmo",
        "get_Caption gives back the accented caption");
  SysFreeString(Caption);
  BSTR Plain = SysAllocString(L"Murmo");
  // Puts a plain caption back once the accented one has been checked.
  Murmo->put_Caption(Plain);
  SysFreeString(Plain);

  BSTR Help = SysAllocString(L"murmo.hlp");
  CheckHr(Murmo->put_HelpFile(Help), S_OK, "put_HelpFile");
  SysFreeString(Help);
  Help = nullptr;
  Check(SUCCEEDED(Murmo->get_HelpFile(&Help)) && Help && std::wstring(Help) == L"murmo.hlp",
        "get_HelpFile");
  SysFreeString(Help);

  // Each tuple pairs a put and a get member pointer called through the interface; every flag is
  // set false then true and read back each time, leaving all seven true.
  for (auto [Put, Get, Name] :
       {std::tuple{&IMurmo::put_Visible, &IMurmo::get_Visible, "Visible"},
        std::tuple{&IMurmo::put_AutoScroll, &IMurmo::get_AutoScroll, "AutoScroll"},
        std::tuple{&IMurmo::put_KeyPreview, &IMurmo::get_KeyPreview, "KeyPreview"},
        std::tuple{&IMurmo::put_Scaled, &IMurmo::get_Scaled, "Scaled"},
        std::tuple{&IMurmo::put_DropTarget, &IMurmo::get_DropTarget, "DropTarget"},
        std::tuple{&IMurmo::put_DoubleBuffered, &IMurmo::get_DoubleBuffered, "DoubleBuffered"},
        std::tuple{&IMurmo::put_Enabled, &IMurmo::get_Enabled, "Enabled"}}) {
    for (VARIANT_BOOL Value : {VARIANT_FALSE, VARIANT_TRUE}) {
      CheckHr((Murmo->*Put)(Value), S_OK, std::string("put_") + Name);
      Check(SUCCEEDED((Murmo->*Get)(&Flag)) && Flag == Value, std::string("get_") + Name);
    }
  }
  // Active is read-only, so only the get is checked.
  Check(SUCCEEDED(Murmo->get_Active(&Flag)), "get_Active");

  IFontDisp* Font = nullptr;
  Check(SUCCEEDED(Murmo->get_Font(&Font)) && Font, "get_Font");
  if (Font) {
    CheckHr(Murmo->putref_Font(Font), S_OK, "putref_Font");
    CheckHr(Murmo->put_Font(Font), S_OK, "put_Font");
    IFontDisp* Again = nullptr;
    // The font read back after put_Font must be a different object from the one put, showing the
    // control stored a copy and not the caller's font.
    Check(SUCCEEDED(Murmo->get_Font(&Again)) && Again && Again != Font, "put_Font keeps a copy");
    if (Again) Again->Release();
    // Both references, the first font and the one read back, are released.
    Font->Release();
  }

  BSTR Value = nullptr;
  BSTR Junk = SysAllocString(L"junk");
  for (auto [Put, Get, Name] :
       {std::tuple{&IMurmo::put_ReceiveBuffer, &IMurmo::get_ReceiveBuffer, "ReceiveBuffer"},
        std::tuple{&IMurmo::put_UserListHTML, &IMurmo::get_UserListHTML, "UserListHTML"},
        std::tuple{&IMurmo::put_UserListString, &IMurmo::get_UserListString, "UserListString"},
        std::tuple{&IMurmo::put_ImageIconURL, &IMurmo::get_ImageIconURL, "ImageIconURL"}}) {
    CheckHr((Murmo->*Put)(Junk), S_OK, std::string("put_") + Name);
    // SysStringLen gives 0 for a null BSTR, so an empty result may come back either as null or as
    // an empty string.
    Check(SUCCEEDED((Murmo->*Get)(&Value)) && SysStringLen(Value) == 0,
          std::string("get_") + Name + " is empty");
    SysFreeString(Value);
    // Reset so the next get starts from null.
    Value = nullptr;
  }
  SysFreeString(Junk);
  BSTR Bad = SysAllocString(L"only;three;fields");
  // Three fields do not decode as a launcher string, so the put fails.
  HRESULT Status = Murmo->put_Inputs(Bad);
  SysFreeString(Bad);
  Check(FAILED(Status), "a launcher string that does not decode fails put_Inputs: " + Hex(Status));
  // Even a failed put_Inputs keeps its text, and get_Inputs returns it unchanged.
  Check(
      SUCCEEDED(Murmo->get_Inputs(&Value)) && Value && std::wstring(Value) == L"only;three;fields",
      "get_Inputs gives the text last put");
  SysFreeString(Value);
  // A null BSTR is Automation's empty string; Send must accept it.
  Check(SUCCEEDED(Murmo->Send(nullptr)), "Send of a null string");
}

// --- The live chat through murmo-server ---

IConnectionPoint* EventPoint(IUnknown* Object) {
  // Gives the IMurmoEvents connection point with one reference for the caller to release, or null
  // when the object has no container or no such point; the container itself is released at once.
  IConnectionPointContainer* Container = nullptr;
  IConnectionPoint* Point = nullptr;
  if (SUCCEEDED(Object->QueryInterface(IID_IConnectionPointContainer,
                                       reinterpret_cast<void**>(&Container)))) {
    Container->FindConnectionPoint(DIID_IMurmoEvents, &Point);
    Container->Release();
  }
  return Point;
}

// Connects a control to the server given on the command line, chats through it, and moves the
// event connection between two sinks from inside an event.
void CheckLiveChat(const std::wstring& Server) {
  IMurmo* Murmo = nullptr;
  CheckHr(CoCreateInstance(CLSID_Murmo, nullptr, CLSCTX_INPROC_SERVER, IID_IMurmo,
                           reinterpret_cast<void**>(&Murmo)),
          S_OK, "create a control for the chat");
  // Nothing below can run without the control.
  if (!Murmo) return;
  TEventRecorder Sink;
  // Lets the sink read ReceiveBuffer and UserListHTML while it handles OnReceive and
  // OnUserListHTML.
  Sink.Control = Murmo;
  IConnectionPoint* Point = EventPoint(Murmo);
  Check(Point != nullptr, "the IMurmoEvents connection point");
  DWORD Cookie = 0;
  CheckHr(Point->Advise(&Sink, &Cookie), S_OK, "advise the sink");
  IEnumConnections* Connections = nullptr;
  CheckHr(Point->EnumConnections(&Connections), S_OK, "EnumConnections");
  if (Connections) {
    // Two slots are asked for so that a second, unexpected connection would show up as Fetched 2.
    CONNECTDATA Data[2] = {};
    ULONG Fetched = 0;
    Connections->Next(2, Data, &Fetched);
    Check(Fetched == 1 && Data[0].dwCookie == Cookie && Data[0].pUnk != nullptr,
          "one connection: the sink");
    // Each returned pUnk carries a reference that the enumerator's caller must release.
    for (ULONG Index = 0; Index < Fetched; ++Index) Data[Index].pUnk->Release();
    Connections->Release();
  }

  // The launcher string holds eight ';'-separated fields, the server address being the third.
  BSTR Inputs = SysAllocString((L"Ann;ann01;" + Server + L";5;3;TD;2;Gold").c_str());
  CheckHr(Murmo->put_Inputs(Inputs), S_OK, "put_Inputs");
  SysFreeString(Inputs);
  // Checked straight after the put with no message pumping, so the first OnReceive is raised
  // synchronously inside put_Inputs.
  Check(Sink.Received.find("Connecting to chat...") != std::string::npos,
        "\"Connecting to chat...\" is delivered by the Inputs put");
  // "Connected." needs the server's reply, so messages are pumped for up to fifteen seconds.
  Check(PumpUntil([&] { return Sink.Received.find("Connected.") != std::string::npos; }, 15000),
        "\"Connected.\" arrives from the server");
  // find gives positions in Received, which grows in arrival order.
  Check(Sink.Received.find("Connecting to chat...") < Sink.Received.find("Connected."),
        "connecting comes before connected");
  Check(Sink.Count("OnUserListHTML") >= 1, "OnUserListHTML is raised at login");
  Check(Sink.LastUserListHTML.find("Ann") != std::string::npos,
        "the user list read inside OnUserListHTML names the user");
  BSTR Value = nullptr;
  // Outside an OnReceive handler the buffer reads empty, although the sink read text from it
  // during the events.
  Check(SUCCEEDED(Murmo->get_ReceiveBuffer(&Value)) && SysStringLen(Value) == 0,
        "ReceiveBuffer reads empty outside OnReceive");
  SysFreeString(Value);
  Value = nullptr;
  // The user list string carries the login name given as the launcher string's second field.
  Check(SUCCEEDED(Murmo->get_UserListString(&Value)) &&
            Narrow(Value).find("ann01") != std::string::npos,
        "UserListString lists the user: " + Narrow(Value));
  SysFreeString(Value);

  BSTR Line = SysAllocString(L"hello from the container");
  // The line goes to the server, and the wait below looks for it coming back through OnReceive.
  CheckHr(Murmo->Send(Line), S_OK, "Send a line");
  SysFreeString(Line);
  Check(
      PumpUntil([&] { return Sink.Received.find("hello from the container") != std::string::npos; },
                15000),
      "the line comes back from the server");

  // A second sink advised and the first unadvised from inside OnReceive.
  TEventRecorder Second;
  // Second reads the buffer through the same control; it becomes a sink only when the first sink
  // advises it inside the next OnReceive.
  Second.Control = Murmo;
  Sink.UnadviseFrom = Point;
  Sink.Cookie = Cookie;
  // Both knobs act together in the first OnReceive that follows, after which the first sink is no
  // longer advised.
  Sink.AdviseOther = &Second;
  // Lines less than 250 ms apart are refused as flooding.
  PumpUntil([] { return false; }, 300);
  Line = SysAllocString(L"second line");
  CheckHr(Murmo->Send(Line), S_OK, "Send a second line");
  SysFreeString(Line);
  // Heard searches the plain text a sink has gathered so far.
  auto Heard = [](const TEventRecorder& Recorder, const char* Text) {
    return Recorder.Received.find(Text) != std::string::npos;
  };
  // The knobs fire on whichever OnReceive comes next, which may carry this line or an earlier
  // message, so either sink may be the one that hears it.
  Check(
      PumpUntil([&] { return Heard(Sink, "second line") || Heard(Second, "second line"); }, 15000),
      "the second line arrives");
  // Both knobs cleared and a non-zero cookie show that Act ran both the unadvise and the advise.
  Check(Sink.UnadviseFrom == nullptr && Sink.AdviseOther == nullptr && Sink.OtherCookie != 0,
        "the first sink unadvised itself and advised the second inside OnReceive");
  // The first sink's log length at this point; it must not grow.
  size_t Before = Sink.Log.size();
  // Waits past the flooding interval again before the third line.
  PumpUntil([] { return false; }, 300);
  Line = SysAllocString(L"third line");
  Murmo->Send(Line);
  SysFreeString(Line);
  // Only the second sink is still advised, so it alone must hear the third line.
  Check(PumpUntil([&] { return Heard(Second, "third line"); }, 15000),
        "the sink advised inside an event receives the next line");
  Check(Sink.Log.size() == Before, "the sink unadvised inside an event hears nothing more");

  Check(SUCCEEDED(Point->Unadvise(Sink.OtherCookie)), "unadvise the second sink");
  // The cookie is no longer valid after the first Unadvise, so the second must return
  // CONNECT_E_NOCONNECTION.
  CheckHr(Point->Unadvise(Sink.OtherCookie), CONNECT_E_NOCONNECTION, "unadvise twice");
  Point->Release();
  // Release returns the remaining count; 0 means this was the last reference and the control was
  // destroyed.
  ULONG Left = Murmo->Release();
  Check(Left == 0, "the chat control's last reference, left " + std::to_string(Left));
  // The sinks only count references, so zero for both shows the control gave back every reference
  // it took on them, including the one taken inside an event.
  Check(Sink.References == 0 && Second.References == 0, "the control released the sinks");
}

// The host drops its last reference inside OnReceive; the control finishes the call safely.
void CheckReleaseInsideEvent() {
  IMurmo* Murmo = nullptr;
  CoCreateInstance(CLSID_Murmo, nullptr, CLSCTX_INPROC_SERVER, IID_IMurmo,
                   reinterpret_cast<void**>(&Murmo));
  Check(Murmo != nullptr, "create a control to release inside an event");
  if (!Murmo) return;
  TEventRecorder Sink;
  Sink.Control = Murmo;
  IConnectionPoint* Point = EventPoint(Murmo);
  DWORD Cookie = 0;
  // Advised without checks; the connection point is not needed again and is released at once.
  Point->Advise(&Sink, &Cookie);
  Point->Release();
  // The sink will drop its one reference to the control during the first OnReceive.
  Sink.ReleaseControl = true;
  // The control is freed before its connect delay ends: nothing connects to this (unused) address.
  BSTR Inputs = SysAllocString(L"Bob;bob01;127.0.0.89;5;3;TD;2;Gold");
  // The first OnReceive fires inside this call, so the control loses its last reference while
  // put_Inputs is still running; the call must still return S_OK.
  HRESULT Status = Murmo->put_Inputs(Inputs);
  SysFreeString(Inputs);
  CheckHr(Status, S_OK, "put_Inputs that released the control inside OnReceive");
  // A cleared Control shows Act ran the release.
  Check(Sink.Control == nullptr, "the sink dropped the last reference");
  // A short pump lets any work the control posted before it was freed finish, after which the
  // sink's count must be zero.
  PumpUntil([] { return false; }, 50);
  Check(Sink.References == 0, "the control was freed and released its sink");
}

// --- Siting and in-place activation in a minimal container ---

class TSite final : public IOleClientSite, public IOleInPlaceSite {
 public:
  // The container window, handed to the control as its parent and as the frame.
  HWND Window = nullptr;
  // Returned by GetWindowContext as both position and clip rectangle; the test sets it before
  // activation.
  RECT Position{};
  // Counted so the test can check the control reported in-place activation and deactivation
  // exactly once each.
  int Activations = 0;
  int Deactivations = 0;

  STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    // IOleWindow is answered with the IOleInPlaceSite face, which derives from it.
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IOleClientSite))
      *Object = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(Iid, IID_IOleWindow) || IsEqualIID(Iid, IID_IOleInPlaceSite))
      *Object = static_cast<IOleInPlaceSite*>(this);
    else {
      *Object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++References; }
  // Counts only; the site lives on the stack and the test expects 0 once the control lets go.
  STDMETHODIMP_(ULONG) Release() override { return --References; }
  // IOleClientSite
  STDMETHODIMP SaveObject() override { return S_OK; }
  // No moniker and no container are offered; the out-pointers are nulled so the caller never sees
  // stale values.
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** Moniker) override {
    *Moniker = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** Container) override {
    *Container = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleInPlaceSite
  STDMETHODIMP GetWindow(HWND* Result) override {
    *Result = Window;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // Always agrees to in-place activation.
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override {
    ++Activations;
    return S_OK;
  }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  // No frame or document objects are provided; the frame info names the container window and
  // carries no accelerators.
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Document,
                                LPRECT Pos, LPRECT Clip, LPOLEINPLACEFRAMEINFO Info) override {
    *Frame = nullptr;
    *Document = nullptr;
    *Pos = Position;
    *Clip = Position;
    Info->fMDIApp = FALSE;
    Info->hwndFrame = Window;
    Info->haccel = nullptr;
    Info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override {
    ++Deactivations;
    return S_OK;
  }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  ULONG References = 0;
};

template <typename T>
T* Query(IUnknown* Object, REFIID Iid) {
  // Null when the interface is missing, since Result starts null; callers check it wherever the
  // test can go on without it.
  T* Result = nullptr;
  Object->QueryInterface(Iid, reinterpret_cast<void**>(&Result));
  return Result;
}

// Walks an embedded control's life: the questions a container asks first, quick activation,
// in-place activation, window messages turned into events, properties reaching the panel, drawing,
// frozen events and teardown.
void CheckEmbedding() {
  WNDCLASSW Class{};
  // DefWindowProcW suffices because the container window only hosts the panel.
  Class.lpfnWndProc = DefWindowProcW;
  Class.hInstance = GetModuleHandleW(nullptr);
  Class.lpszClassName = L"MurmoTestContainer";
  RegisterClassW(&Class);
  // WS_CLIPCHILDREN keeps the container from painting over the panel.
  HWND Frame =
      CreateWindowExW(0, L"MurmoTestContainer", L"Container", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                      0, 0, 640, 480, nullptr, nullptr, Class.hInstance, nullptr);
  Check(Frame != nullptr, "the container window");
  if (!Frame) return;
  ShowWindow(Frame, SW_SHOW);

  IUnknown* Object = nullptr;
  CheckHr(CoCreateInstance(CLSID_Murmo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                           reinterpret_cast<void**>(&Object)),
          S_OK, "create a control to embed");
  if (!Object) return;
  TSite Site;
  Site.Window = Frame;
  TEventRecorder Sink;
  // OnKeyPress will write 'y' back through its key argument.
  Sink.KeyReplacement = 'y';

  // What a container asks first.
  IObjectSafety* Safety = Query<IObjectSafety>(Object, IID_IObjectSafety);
  Check(Safety != nullptr, "IObjectSafety");
  if (Safety) {
    DWORD Supported = 0, Enabled = 0;
    // Both option bits must be reported as supported, for IDispatch and for IPersistPropertyBag
    // alike.
    const DWORD Safe = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    Check(SUCCEEDED(Safety->GetInterfaceSafetyOptions(IID_IDispatch, &Supported, &Enabled)) &&
              Supported == Safe,
          "safe for scripting");
    Check(SUCCEEDED(
              Safety->GetInterfaceSafetyOptions(IID_IPersistPropertyBag, &Supported, &Enabled)) &&
              Supported == Safe,
          "safe for initialisation");
    CheckHr(Safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            S_OK, "the container asks for safety for scripting");
    CheckHr(
        Safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                          INTERFACESAFE_FOR_UNTRUSTED_DATA),
        S_OK, "and for initialisation");
    // After the two sets, both bits must show as enabled for IDispatch.
    Safety->GetInterfaceSafetyOptions(IID_IDispatch, &Supported, &Enabled);
    Check(Enabled == Safe, "both are enabled");
    // 0x10 is not among the options reported as supported, so setting it must fail.
    Check(FAILED(Safety->SetInterfaceSafetyOptions(IID_IDispatch, 0x10, 0x10)),
          "unknown options are refused");
    // Asking for any other interface, here IOleObject, must give E_NOINTERFACE.
    Check(Safety->SetInterfaceSafetyOptions(IID_IOleObject, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                            INTERFACESAFE_FOR_UNTRUSTED_CALLER) == E_NOINTERFACE,
          "safety is offered for the scripted and persisted interfaces only");
    Safety->Release();
  }
  IProvideClassInfo2* ClassInfo = Query<IProvideClassInfo2>(Object, IID_IProvideClassInfo2);
  Check(ClassInfo != nullptr, "IProvideClassInfo2");
  if (ClassInfo) {
    GUID Source{};
    // The default source must be the events dispinterface, the one a sink has to implement.
    Check(SUCCEEDED(ClassInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &Source)) &&
              IsEqualGUID(Source, DIID_IMurmoEvents),
          "default source is IMurmoEvents");
    ITypeInfo* Info = nullptr;
    Check(SUCCEEDED(ClassInfo->GetClassInfo(&Info)) && Info, "class type info");
    if (Info) {
      TYPEATTR* Attr = nullptr;
      Info->GetTypeAttr(&Attr);
      Check(IsEqualGUID(Attr->guid, CLSID_Murmo), "class type info is Murmo's");
      Info->ReleaseTypeAttr(Attr);
      Info->Release();
    }
    ClassInfo->Release();
  }
  IPersistPropertyBag* Bag = Query<IPersistPropertyBag>(Object, IID_IPersistPropertyBag);
  // Both persistence interfaces must be able to start a new instance without loaded state.
  Check(Bag && SUCCEEDED(Bag->InitNew()), "IPersistPropertyBag::InitNew");
  if (Bag) Bag->Release();
  IPersistStreamInit* Stream = Query<IPersistStreamInit>(Object, IID_IPersistStreamInit);
  Check(Stream && SUCCEEDED(Stream->InitNew()), "IPersistStreamInit::InitNew");
  if (Stream) Stream->Release();

  // Quick activation sites the control and connects the sink in one call.
  IQuickActivate* Quick = Query<IQuickActivate>(Object, IID_IQuickActivate);
  Check(Quick != nullptr, "IQuickActivate");
  if (Quick) {
    QACONTAINER Container{};
    Container.cbSize = sizeof Container;
    // The site and the sink go over in one structure; the control returns its misc status and the
    // event cookie in Control.
    Container.pClientSite = &Site;
    Container.pUnkEventSink = &Sink;
    QACONTROL Control{};
    Control.cbSize = sizeof Control;
    CheckHr(Quick->QuickActivate(&Container, &Control), S_OK, "QuickActivate");
    Check(Control.dwMiscStatus == 0x12000, "QuickActivate gives the misc status 0x12000");
    // A non-zero cookie and a reference held on the sink show the sink was advised.
    Check(Control.dwEventCookie != 0 && Sink.References > 0,
          "QuickActivate connects the event sink");
    Quick->Release();
  }

  IOleObject* Ole = Query<IOleObject>(Object, IID_IOleObject);
  Check(Ole != nullptr, "IOleObject");
  if (!Ole) return;
  DWORD Misc = 0;
  // GetMiscStatus must agree with QuickActivate's answer and with the registry value.
  Check(SUCCEEDED(Ole->GetMiscStatus(DVASPECT_CONTENT, &Misc)) && Misc == 0x12000, "GetMiscStatus");
  IOleClientSite* Current = nullptr;
  // QuickActivate must have stored the site; GetClientSite adds a reference, released next.
  Check(SUCCEEDED(Ole->GetClientSite(&Current)) && Current == &Site,
        "the site given by QuickActivate");
  if (Current) Current->Release();

  // The container sizes the control from its extent: 388 x 340 pixels.
  SIZEL Extent{};
  // The extent is in HIMETRIC, 2540 units to the inch, and MulDiv converts it with the screen's
  // pixels per inch and rounds: at 96 pixels per inch an extent of 10266 gives 388.
  CheckHr(Ole->GetExtent(DVASPECT_CONTENT, &Extent), S_OK, "GetExtent");
  HDC Screen = GetDC(nullptr);
  int Width = MulDiv(Extent.cx, GetDeviceCaps(Screen, LOGPIXELSX), 2540);
  int Height = MulDiv(Extent.cy, GetDeviceCaps(Screen, LOGPIXELSY), 2540);
  ReleaseDC(nullptr, Screen);
  Check(Width == 388 && Height == 340, "extent is 388 x 340 pixels, got " + std::to_string(Width) +
                                           " x " + std::to_string(Height));
  // Placed 10 pixels in from the container's corner, at exactly the size derived from the extent.
  Site.Position = RECT{10, 10, 10 + Width, 10 + Height};

  // Activation takes the site, the parent window and the rectangle; the panel window is created
  // during this call.
  CheckHr(Ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &Site, 0, Frame, &Site.Position), S_OK,
          "DoVerb(in-place activate)");
  Check(Site.Activations == 1, "the site heard the in-place activation");
  // OnCreate comes from the panel's creation during DoVerb.
  Check(Sink.Count("OnCreate") == 1, "the panel's creation raised OnCreate");
  IOleInPlaceObject* InPlace = Query<IOleInPlaceObject>(Object, IID_IOleInPlaceObject);
  HWND Panel = nullptr;
  Check(InPlace && SUCCEEDED(InPlace->GetWindow(&Panel)) && Panel, "the panel window");
  if (Panel) {
    RECT Client{};
    GetClientRect(Panel, &Client);
    // The panel's client area must match the extent converted to pixels.
    Check(Client.right == 388 && Client.bottom == 340, "the panel is 388 x 340, got " +
                                                           std::to_string(Client.right) + " x " +
                                                           std::to_string(Client.bottom));
    Check(GetParent(Panel) == Frame, "the panel is a child of the container's window");
    wchar_t Caption[64] = {};
    GetWindowTextW(Panel, Caption, 64);
    Check(std::wstring(Caption) == L"Murmo",
          "the panel's caption is Murmo, got " + Narrow(Caption));
    // The panel's child is found by the window class of a static label.
    HWND Label = FindWindowExW(Panel, nullptr, L"Static", nullptr);
    wchar_t LabelText[64] = {};
    if (Label) GetWindowTextW(Label, LabelText, 64);
    Check(Label && std::wstring(LabelText) == L"Label1", "the panel holds the label Label1");
    // Searching on past the label must find no further child.
    Check(FindWindowExW(Panel, Label, nullptr, nullptr) == nullptr,
          "the label is the panel's only child");

    // The panel's notifications become events.
    SendMessageW(Panel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    // SendMessageW delivers synchronously, so the event is logged by the time it returns; the
    // button down and up together make the click.
    SendMessageW(Panel, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    Check(Sink.Count("OnClick") == 1, "a click raises OnClick");
    SendMessageW(Panel, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));
    Check(Sink.Count("OnDblClick") == 1, "a double click raises OnDblClick");
    // 'x' is character code 120, which appears in the log entry; the sink then writes 'y' back.
    SendMessageW(Panel, WM_CHAR, 'x', 0);
    Check(Sink.Count("OnKeyPress:120") == 1, "a key raises OnKeyPress with the key");
    // RDW_UPDATENOW paints before returning, so OnPaint is already logged.
    RedrawWindow(Panel, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Check(Sink.Count("OnPaint") >= 1, "painting raises OnPaint");
    SendMessageW(Panel, WM_SETFOCUS, 0, 0);
    SendMessageW(Panel, WM_KILLFOCUS, 0, 0);
    Check(Sink.Count("OnActivate") >= 1 && Sink.Count("OnDeactivate") >= 1,
          "focus raises OnActivate and OnDeactivate");

    // Panel properties reach the window.
    IMurmo* Murmo = Query<IMurmo>(Object, IID_IMurmo);
    // Queried without a check, used for the property effects and released before the view checks.
    BSTR Title = SysAllocString(L"Lobby");
    Murmo->put_Caption(Title);
    SysFreeString(Title);
    GetWindowTextW(Panel, Caption, 64);
    Check(std::wstring(Caption) == L"Lobby", "Caption reaches the panel window");
    Murmo->put_Visible(VARIANT_FALSE);
    Check(!IsWindowVisible(Panel), "Visible false hides the panel");
    Murmo->put_Visible(VARIANT_TRUE);
    Check(IsWindowVisible(Panel) != FALSE, "Visible true shows it again");
    Murmo->put_Enabled(VARIANT_FALSE);
    Check(!IsWindowEnabled(Panel), "Enabled false disables the panel");
    Murmo->put_Enabled(VARIANT_TRUE);
    // afbSingle sets WS_BORDER, afbSunken replaces it with WS_EX_CLIENTEDGE, and afbNone clears
    // the edge again.
    Murmo->put_AxBorderStyle(afbSingle);
    Check((GetWindowLongPtrW(Panel, GWL_STYLE) & WS_BORDER) != 0,
          "afbSingle gives the panel a border");
    Murmo->put_AxBorderStyle(afbSunken);
    Check((GetWindowLongPtrW(Panel, GWL_STYLE) & WS_BORDER) == 0 &&
              (GetWindowLongPtrW(Panel, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0,
          "afbSunken gives it a sunken edge instead");
    Murmo->put_AxBorderStyle(afbNone);
    Check((GetWindowLongPtrW(Panel, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) == 0,
          "afbNone removes the edge");
    // This colour is what the drawing check below looks for.
    Murmo->put_Color(RGB(200, 10, 10));
    Murmo->Release();

    // The view draws the panel's colour.
    IViewObject2* View = Query<IViewObject2>(Object, IID_IViewObject2);
    Check(View != nullptr, "IViewObject2");
    if (View) {
      SIZEL ViewExtent{};
      // The view's extent must equal the IOleObject extent read earlier.
      Check(SUCCEEDED(View->GetExtent(DVASPECT_CONTENT, -1, nullptr, &ViewExtent)) &&
                ViewExtent.cx == Extent.cx && ViewExtent.cy == Extent.cy,
            "the view's extent");
      HDC Memory = CreateCompatibleDC(nullptr);
      // A 40 x 40 32-bit bitmap selected into a memory DC is the target; Draw fills Bounds and one
      // pixel inside is compared with the panel colour.
      HBITMAP Bitmap = CreateBitmap(40, 40, 1, 32, nullptr);
      HGDIOBJ Old = SelectObject(Memory, Bitmap);
      RECTL Bounds{0, 0, 40, 40};
      CheckHr(View->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, Memory, &Bounds, nullptr,
                         nullptr, 0),
              S_OK, "IViewObject::Draw");
      Check(GetPixel(Memory, 2, 30) == RGB(200, 10, 10), "Draw fills with the panel colour");
      // The bitmap is deselected before it is deleted, since GDI does not delete a bitmap still
      // selected into a DC.
      SelectObject(Memory, Old);
      DeleteObject(Bitmap);
      DeleteDC(Memory);
      View->Release();
    }
    IOleControl* Control = Query<IOleControl>(Object, IID_IOleControl);
    CONTROLINFO Info{};
    Info.cb = sizeof Info;
    Check(Control && SUCCEEDED(Control->GetControlInfo(&Info)), "IOleControl::GetControlInfo");
    if (Control) {
      // While events are frozen the click message must not add an OnClick, so the count stays at
      // the one from earlier.
      Control->FreezeEvents(TRUE);
      SendMessageW(Panel, WM_LBUTTONUP, 0, 0);
      Control->FreezeEvents(FALSE);
      Check(Sink.Count("OnClick") == 1, "frozen events are not raised");
      Control->Release();
    }
    IOleInPlaceActiveObject* Active =
        Query<IOleInPlaceActiveObject>(Object, IID_IOleInPlaceActiveObject);
    HWND ActiveWindow = nullptr;
    // The active object's window must be the same panel.
    Check(Active && SUCCEEDED(Active->GetWindow(&ActiveWindow)) && ActiveWindow == Panel,
          "IOleInPlaceActiveObject's window is the panel");
    if (Active) Active->Release();

    RECT Moved{0, 0, 200, 100};
    // Position and clip are both the new rectangle, and the panel's client area must follow to 200
    // x 100.
    CheckHr(InPlace->SetObjectRects(&Moved, &Moved), S_OK, "SetObjectRects");
    GetClientRect(Panel, &Client);
    Check(Client.right == 200 && Client.bottom == 100, "SetObjectRects resizes the panel");
  }
  if (InPlace) {
    // Deactivation must destroy the panel window and tell the site exactly once.
    CheckHr(InPlace->InPlaceDeactivate(), S_OK, "InPlaceDeactivate");
    Check(Site.Deactivations == 1, "the site heard the deactivation");
    Check(!IsWindow(Panel), "the panel window is gone");
    InPlace->Release();
  }
  CheckHr(Ole->Close(OLECLOSE_NOSAVE), S_OK, "IOleObject::Close");
  // Dropping the site lets the control release its reference on it.
  CheckHr(Ole->SetClientSite(nullptr), S_OK, "SetClientSite(null)");
  Ole->Release();
  // Object holds the reference from CoCreateInstance; after Close and the other releases it must
  // be the last one.
  ULONG Left = Object->Release();
  Check(Left == 0, "the embedded control's last reference, left " + std::to_string(Left));
  Check(Sink.Count("OnDestroy") == 1, "destruction raised OnDestroy");
  // Both are counting stack objects, so zero shows the control released every reference it took.
  Check(Sink.References == 0 && Site.References == 0, "the control released the site and the sink");
  DestroyWindow(Frame);
}

// A registration that fails part-way removes what it wrote: the last key it writes (the ProgID's
// CLSID) is made unwritable beforehand.
void CheckFailedRegistrationRollsBack(const std::wstring& Ocx) {
  HKEY Blocked = nullptr;
  // The key is created ahead of registration so its permissions can be set before regsvr32 writes
  // to it.
  LONG Made = RegCreateKeyExW(HKEY_CLASSES_ROOT, L"MurmoProj.Murmo\\CLSID", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &Blocked, nullptr);
  Check(Made == ERROR_SUCCESS, "create the ProgID's CLSID key");
  if (Made != ERROR_SUCCESS) return;
  EXPLICIT_ACCESSW Deny{};
  // Denying KEY_SET_VALUE to everyone makes writing the key's value fail while the key can still
  // be opened.
  BuildExplicitAccessWithNameW(&Deny, const_cast<LPWSTR>(L"EVERYONE"), KEY_SET_VALUE, DENY_ACCESS,
                               NO_INHERITANCE);
  PACL Acl = nullptr;
  SetEntriesInAclW(1, &Deny, nullptr, &Acl);
  // Puts the DACL built from the deny entry on the key; the ACL from SetEntriesInAclW is then
  // freed with LocalFree.
  DWORD Secured = SetSecurityInfo(Blocked, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, Acl, nullptr);
  LocalFree(Acl);
  RegCloseKey(Blocked);
  Check(Secured == ERROR_SUCCESS, "deny writing to it");
  // A fresh registration must fail at the blocked key and undo the class keys and the type library
  // it wrote before.
  int Registered = RunProgram(L"regsvr32.exe /s \"" + Ocx + L"\"", 60000);
  Check(Registered != 0, "regsvr32 reports the failed registration");
  Check(!ClassesKeyExists(L"CLSID\\" + GuidText(CLSID_Murmo)),
        "the class keys written before the failure are removed");
  ITypeLib* Library = nullptr;
  Check(FAILED(LoadRegTypeLib(LIBID_MurmoProj, 1, 0, 0x409, &Library)),
        "no type library is left registered");
  if (Library) Library->Release();
  // Writable again, then gone.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"MurmoProj.Murmo\\CLSID", 0, WRITE_DAC, &Blocked) ==
      ERROR_SUCCESS) {
    // A null DACL places no restriction on the key, so the tree can be deleted below; WRITE_DAC is
    // the right needed to change the DACL.
    SetSecurityInfo(Blocked, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                    nullptr);
    RegCloseKey(Blocked);
  }
  // Deleting the ProgID tree removes the blocked key so a later run starts without it.
  Check(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"MurmoProj.Murmo") == ERROR_SUCCESS,
        "remove the blocked ProgID");
}

}  // namespace

int main(int argc, char** argv) {
  // From here on a crash prints its code and exits with 3.
  SetUnhandledExceptionFilter(CrashFilter);
  // Suppresses the system's error dialog boxes so an unattended run cannot stop at one.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  if (argc != 2) {
    std::printf("usage: murmo-com-tests SERVER_ADDRESS\n");
    // Exit code 2 marks a wrong command line, distinct from a test result.
    return 2;
  }
  const std::wstring Server = Wide(argv[1]);

  wchar_t Self[MAX_PATH];
  GetModuleFileNameW(nullptr, Self, MAX_PATH);
  std::wstring Folder = Self;
  // Everything after the last backslash is erased, leaving the folder with its trailing separator;
  // the control is expected beside the test program.
  Folder.erase(Folder.find_last_of(L'\\') + 1);
  const std::wstring Ocx = Folder + L"murmo.ocx";
  std::printf("control: %s\n", Narrow(Ocx.c_str()).c_str());

  // OleInitialize also initialises COM in a single-threaded apartment, which the registered
  // Apartment model and the in-place activation rely on.
  Check(SUCCEEDED(OleInitialize(nullptr)), "OleInitialize");

  // A silent registration; regsvr32 exits with 0 on success.
  int Registered = RunProgram(L"regsvr32.exe /s \"" + Ocx + L"\"", 60000);
  Check(Registered == 0, "regsvr32 murmo.ocx exited with " + std::to_string(Registered));
  // The registry and the type library are checked straight after registering, before any object
  // exists.
  CheckRegistry(Ocx, true);
  CheckTypeLibrary();

  // Creation by CLSID and by ProgID.
  CLSID FromProgID{};
  Check(SUCCEEDED(CLSIDFromProgID(L"MurmoProj.Murmo", &FromProgID)) &&
            IsEqualCLSID(FromProgID, CLSID_Murmo),
        "the ProgID names the class");
  // The ProgID route asks for IDispatch, as a script receives it; the CLSID route asks for IMurmo
  // for vtable calls.
  IDispatch* Script = nullptr;
  CheckHr(CoCreateInstance(FromProgID, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                           reinterpret_cast<void**>(&Script)),
          S_OK, "create by ProgID");
  IMurmo* Early = nullptr;
  CheckHr(CoCreateInstance(CLSID_Murmo, nullptr, CLSCTX_INPROC_SERVER, IID_IMurmo,
                           reinterpret_cast<void**>(&Early)),
          S_OK, "create by CLSID");
  if (Script) {
    CheckLateBinding(Script);
    // Each check function leaves its control with only the creation reference, so Release must
    // reach zero.
    Check(Script->Release() == 0, "the scripted control's last reference");
  }
  if (Early) {
    CheckEarlyBinding(Early);
    Check(Early->Release() == 0, "the early-bound control's last reference");
  }

  // These create their own controls; all must be released before the unload check.
  CheckLiveChat(Server);
  CheckReleaseInsideEvent();
  CheckEmbedding();

  // Everything released: the DLL may be unloaded.
  HMODULE Module = GetModuleHandleW(L"murmo.ocx");
  // GetModuleHandleW finds the module only if it is already loaded and does not load it again.
  Check(Module != nullptr, "murmo.ocx is loaded");
  if (Module) {
    auto CanUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(Module, "DllCanUnloadNow")));
    Check(CanUnload != nullptr, "DllCanUnloadNow is exported");
    if (CanUnload) {
      // Polled while pumping messages for up to five seconds, so work the control finishes on
      // later messages can complete first.
      bool Idle = PumpUntil([&] { return CanUnload() == S_OK; }, 5000);
      Check(Idle, "DllCanUnloadNow answers S_OK once everything is released");
    }
  }
  // A delay of 0 asks COM to free unused libraries at once.
  CoFreeUnusedLibrariesEx(0, 0);
  // OLE is shut down before unregistering.
  OleUninitialize();

  int Unregistered = RunProgram(L"regsvr32.exe /u /s \"" + Ocx + L"\"", 60000);
  Check(Unregistered == 0, "regsvr32 /u murmo.ocx exited with " + std::to_string(Unregistered));
  // Unregistration must remove everything that was checked after registering.
  CheckRegistry(Ocx, false);
  // Runs last because it registers again against a blocked key and must leave nothing behind.
  CheckFailedRegistrationRollsBack(Ocx);

  // The summary line comes last, as the test wrapper expects.
  std::printf("murmo-com-tests: %d checks, %d failed\n", Checks, Failures);
  std::fflush(stdout);
  return Failures == 0 ? 0 : 1;
}
