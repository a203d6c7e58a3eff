// TMurmoControl: the COM object of the control (coclass Murmo). It owns one host-neutral TMurmo and
// exposes it as the dual interface IMurmo (late binding through the embedded type library), the
// connection point of IMurmoEvents, and the OLE interfaces a control container uses to site it and
// in-place activate its panel window. Apartment-threaded: every call comes on the host's UI thread.
// Re-entrancy: events are raised synchronously; a sink may advise, unadvise or drop its last
// reference to the control inside an event: the object is freed only once the outermost call into
// it returned.
#pragma once

// Windows headers need this order.
// clang-format off
#include <windows.h>
#include <ocidl.h>
#include <objsafe.h>
#include <olectl.h>
// clang-format on

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "MurmoProj.h"
#include "control/MurmoImpl.h"

namespace murmo {
namespace com {

class TMurmoPanel;

class TMurmoControl final : public IMurmo,
                            public IConnectionPointContainer,
                            public IProvideClassInfo2,
                            public IOleObject,
                            public IOleInPlaceObject,
                            public IOleInPlaceActiveObject,
                            public IOleControl,
                            public IViewObject2,
                            public IPersistStreamInit,
                            public IPersistPropertyBag,
                            public IQuickActivate,
                            public IObjectSafety,
                            public ISupportErrorInfo {
 public:
  static HRESULT Create(REFIID Iid, void** Object);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDispatch (through the type library; the argument count is checked here)
  STDMETHODIMP GetTypeInfoCount(UINT* Count) override;
  STDMETHODIMP GetTypeInfo(UINT Index, LCID Locale, ITypeInfo** Info) override;
  STDMETHODIMP GetIDsOfNames(REFIID Iid, LPOLESTR* Names, UINT Count, LCID Locale,
                             DISPID* Ids) override;
  STDMETHODIMP Invoke(DISPID Id, REFIID Iid, LCID Locale, WORD Flags, DISPPARAMS* Params,
                      VARIANT* Result, EXCEPINFO* Exception, UINT* ArgError) override;

  // IMurmo
  STDMETHODIMP get_Visible(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_Visible(VARIANT_BOOL Value) override;
  STDMETHODIMP get_AutoScroll(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_AutoScroll(VARIANT_BOOL Value) override;
  STDMETHODIMP get_AutoSize(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_AutoSize(VARIANT_BOOL Value) override;
  STDMETHODIMP get_AxBorderStyle(::TxActiveFormBorderStyle* Value) override;
  STDMETHODIMP put_AxBorderStyle(::TxActiveFormBorderStyle Value) override;
  STDMETHODIMP get_Caption(BSTR* Value) override;
  STDMETHODIMP put_Caption(BSTR Value) override;
  STDMETHODIMP get_Color(OLE_COLOR* Value) override;
  STDMETHODIMP put_Color(OLE_COLOR Value) override;
  STDMETHODIMP get_Font(IFontDisp** Value) override;
  STDMETHODIMP put_Font(IFontDisp* Value) override;
  STDMETHODIMP putref_Font(IFontDisp* Value) override;
  STDMETHODIMP get_KeyPreview(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_KeyPreview(VARIANT_BOOL Value) override;
  STDMETHODIMP get_PixelsPerInch(LONG* Value) override;
  STDMETHODIMP put_PixelsPerInch(LONG Value) override;
  STDMETHODIMP get_PrintScale(::TxPrintScale* Value) override;
  STDMETHODIMP put_PrintScale(::TxPrintScale Value) override;
  STDMETHODIMP get_Scaled(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_Scaled(VARIANT_BOOL Value) override;
  STDMETHODIMP get_Active(VARIANT_BOOL* Value) override;
  STDMETHODIMP get_DropTarget(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_DropTarget(VARIANT_BOOL Value) override;
  STDMETHODIMP get_HelpFile(BSTR* Value) override;
  STDMETHODIMP put_HelpFile(BSTR Value) override;
  STDMETHODIMP get_DoubleBuffered(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_DoubleBuffered(VARIANT_BOOL Value) override;
  STDMETHODIMP get_VisibleDockClientCount(LONG* Value) override;
  STDMETHODIMP get_Enabled(VARIANT_BOOL* Value) override;
  STDMETHODIMP put_Enabled(VARIANT_BOOL Value) override;
  STDMETHODIMP get_Cursor(short* Value) override;
  STDMETHODIMP put_Cursor(short Value) override;
  STDMETHODIMP get_Inputs(BSTR* Value) override;
  STDMETHODIMP put_Inputs(BSTR Value) override;
  STDMETHODIMP get_ReceiveBuffer(BSTR* Value) override;
  STDMETHODIMP put_ReceiveBuffer(BSTR Value) override;
  STDMETHODIMP get_UserListHTML(BSTR* Value) override;
  STDMETHODIMP put_UserListHTML(BSTR Value) override;
  STDMETHODIMP Send(BSTR ChatString) override;
  STDMETHODIMP get_ImageIconURL(BSTR* Value) override;
  STDMETHODIMP put_ImageIconURL(BSTR Value) override;
  STDMETHODIMP get_UserListString(BSTR* Value) override;
  STDMETHODIMP put_UserListString(BSTR Value) override;

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** Enum) override;
  STDMETHODIMP FindConnectionPoint(REFIID Iid, IConnectionPoint** Point) override;

  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** Info) override;
  STDMETHODIMP GetGUID(DWORD Kind, GUID* Guid) override;

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* Site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** Site) override;
  STDMETHODIMP SetHostNames(LPCOLESTR App, LPCOLESTR Object) override;
  STDMETHODIMP Close(DWORD SaveOption) override;
  STDMETHODIMP SetMoniker(DWORD Which, IMoniker* Moniker) override;
  STDMETHODIMP GetMoniker(DWORD Assign, DWORD Which, IMoniker** Moniker) override;
  STDMETHODIMP InitFromData(IDataObject* Data, BOOL Creation, DWORD Reserved) override;
  STDMETHODIMP GetClipboardData(DWORD Reserved, IDataObject** Data) override;
  STDMETHODIMP DoVerb(LONG Verb, LPMSG Msg, IOleClientSite* Site, LONG Index, HWND Parent,
                      LPCRECT Rect) override;
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** Enum) override;
  STDMETHODIMP Update() override;
  STDMETHODIMP IsUpToDate() override;
  STDMETHODIMP GetUserClassID(CLSID* Clsid) override;
  STDMETHODIMP GetUserType(DWORD Form, LPOLESTR* Name) override;
  STDMETHODIMP SetExtent(DWORD Aspect, SIZEL* Size) override;
  STDMETHODIMP GetExtent(DWORD Aspect, SIZEL* Size) override;
  STDMETHODIMP Advise(IAdviseSink* Sink, DWORD* Cookie) override;
  STDMETHODIMP Unadvise(DWORD Cookie) override;
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** Enum) override;
  STDMETHODIMP GetMiscStatus(DWORD Aspect, DWORD* Status) override;
  STDMETHODIMP SetColorScheme(LOGPALETTE* Palette) override;

  // IOleWindow (of IOleInPlaceObject and IOleInPlaceActiveObject)
  STDMETHODIMP GetWindow(HWND* Window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL Enter) override;
  // IOleInPlaceObject
  STDMETHODIMP InPlaceDeactivate() override;
  STDMETHODIMP UIDeactivate() override;
  STDMETHODIMP SetObjectRects(LPCRECT Position, LPCRECT Clip) override;
  STDMETHODIMP ReactivateAndUndo() override;
  // IOleInPlaceActiveObject
  STDMETHODIMP TranslateAccelerator(LPMSG Msg) override;
  STDMETHODIMP OnFrameWindowActivate(BOOL Activate) override;
  STDMETHODIMP OnDocWindowActivate(BOOL Activate) override;
  STDMETHODIMP ResizeBorder(LPCRECT Border, IOleInPlaceUIWindow* Window, BOOL FrameWindow) override;
  STDMETHODIMP EnableModeless(BOOL Enable) override;

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO* Info) override;
  STDMETHODIMP OnMnemonic(MSG* Msg) override;
  STDMETHODIMP OnAmbientPropertyChange(DISPID Id) override;
  STDMETHODIMP FreezeEvents(BOOL Freeze) override;

  // IViewObject2
  STDMETHODIMP Draw(DWORD Aspect, LONG Index, void* Aspects, DVTARGETDEVICE* Device, HDC TargetDC,
                    HDC DrawDC, LPCRECTL Bounds, LPCRECTL WindowBounds,
                    BOOL(STDMETHODCALLTYPE* Continue)(ULONG_PTR), ULONG_PTR Argument) override;
  STDMETHODIMP GetColorSet(DWORD Aspect, LONG Index, void* Aspects, DVTARGETDEVICE* Device,
                           HDC TargetDC, LOGPALETTE** Colors) override;
  STDMETHODIMP Freeze(DWORD Aspect, LONG Index, void* Aspects, DWORD* Cookie) override;
  STDMETHODIMP Unfreeze(DWORD Cookie) override;
  STDMETHODIMP SetAdvise(DWORD Aspects, DWORD Flags, IAdviseSink* Sink) override;
  STDMETHODIMP GetAdvise(DWORD* Aspects, DWORD* Flags, IAdviseSink** Sink) override;
  STDMETHODIMP GetExtent(DWORD Aspect, LONG Index, DVTARGETDEVICE* Device, LPSIZEL Size) override;

  // IPersist (of IPersistStreamInit and IPersistPropertyBag)
  STDMETHODIMP GetClassID(CLSID* Clsid) override;
  // IPersistStreamInit: nothing of the control is persisted.
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(LPSTREAM Stream) override;
  STDMETHODIMP Save(LPSTREAM Stream, BOOL ClearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* Size) override;
  STDMETHODIMP InitNew() override;
  // IPersistPropertyBag
  STDMETHODIMP Load(IPropertyBag* Bag, IErrorLog* Log) override;
  STDMETHODIMP Save(IPropertyBag* Bag, BOOL ClearDirty, BOOL SaveAll) override;

  // IQuickActivate
  STDMETHODIMP QuickActivate(QACONTAINER* Container, QACONTROL* Control) override;
  STDMETHODIMP SetContentExtent(LPSIZEL Size) override;
  STDMETHODIMP GetContentExtent(LPSIZEL Size) override;

  // IObjectSafety: safe for scripting and for initialisation.
  STDMETHODIMP GetInterfaceSafetyOptions(REFIID Iid, DWORD* Supported, DWORD* Enabled) override;
  STDMETHODIMP SetInterfaceSafetyOptions(REFIID Iid, DWORD Mask, DWORD Enabled) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID Iid) override;

 private:
  class TConnectionPoint;
  class TEventSink;
  friend class TConnectionPoint;
  friend class TEventSink;

  TMurmoControl();
  ~TMurmoControl();
  HRESULT Init();

  // Runs a TMurmo member inside a dispatch scope; a failing result becomes E_FAIL with error info.
  template <typename TAction>
  HRESULT Call(TAction&& Action);
  HRESULT Fail(const std::string& Text);
  HRESULT GetText(BSTR* Value, TResult (TMurmo::*Getter)(std::string&) const);
  HRESULT GetBool(VARIANT_BOOL* Value, TResult (TMurmo::*Getter)(bool&) const);
  HRESULT SetBool(VARIANT_BOOL Value, TResult (TMurmo::*Setter)(bool));

  HRESULT InPlaceActivate(bool UIActivate);
  // Gives a newly created panel window the stored panel properties that a window shows.
  void ApplyPanelProperties();
  void ViewChanged();

  LONG References = 1;
  std::unique_ptr<TMurmo> Murmo;
  std::unique_ptr<TEventSink> Sink;
  std::unique_ptr<TConnectionPoint> Point;
  std::unique_ptr<TMurmoPanel> Panel;
  ITypeInfo* Info = nullptr;  // IMurmo
  // Argument counts of IMurmo's members, by DISPID and invoke kind (property put counts its value).
  std::map<std::pair<DISPID, WORD>, UINT> ArgumentCounts;
  IFontDisp* Font = nullptr;

  IOleClientSite* ClientSite = nullptr;
  IOleInPlaceSite* InPlaceSite = nullptr;
  IOleAdviseHolder* OleAdvise = nullptr;
  IAdviseSink* ViewSink = nullptr;
  DWORD ViewAdviseFlags = 0;
  SIZEL ExtentHimetric{};
  RECT Position{};
  bool InPlaceActive = false;
  bool UIActive = false;
  int FrozenEvents = 0;
  DWORD SafetyEnabled = 0;
};

}  // namespace com
}  // namespace murmo
