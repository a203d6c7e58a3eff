/*
 * Exposes a TMurmo object as an embeddable ActiveX control through IDispatch/IMurmo and the OLE
 * embedding, in-place, view, persistence, quick-activation and safety interfaces. Calls that reach
 * TMurmo go through Call, which keeps the control alive under a TDispatchScope and turns TResult
 * values and exceptions into HRESULTs and error info. Events flow the other way: TMurmo calls
 * TEventSink, which invokes every sink connected at the single TConnectionPoint. In-place
 * activation creates a TMurmoPanel window on the site's window, and property setters mirror
 * accepted values onto it when it exists. Release defers deletion until the outermost dispatch
 * scope on the thread has ended.
 */
#include "MurmoControl.h"

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "ComModule.h"
#include "MurmoPanel.h"
#include "platform/win32/Win32Dispatch.h"
#include "platform/win32/Win32Platform.h"

namespace murmo {
namespace com {

namespace {

// HIMETRIC units are hundredths of a millimetre, so an inch holds 2540 of them.
constexpr int HimetricPerInch = 2540;

// MulDiv rounds and uses a 64-bit intermediate: 400 pixels at 96 per inch gives 400*2540/96 =
// 10583 HIMETRIC.
LONG PixelsToHimetric(int Pixels, int PerInch) {
  return MulDiv(Pixels, HimetricPerInch, PerInch);
}

// The inverse conversion: 10583 HIMETRIC at 96 per inch gives 10583*96/2540 = 399.99, which MulDiv
// rounds to 400 pixels.
int HimetricToPixels(LONG Himetric, int PerInch) {
  return MulDiv(Himetric, PerInch, HimetricPerInch);
}

// Falls back to 96 per inch when no screen DC is available or it reports a non-positive value, so
// the MulDiv conversions never divide by zero.
void ScreenPixelsPerInch(int& X, int& Y) {
  HDC Screen = GetDC(nullptr);
  X = Screen ? GetDeviceCaps(Screen, LOGPIXELSX) : 96;
  Y = Screen ? GetDeviceCaps(Screen, LOGPIXELSY) : 96;
  if (Screen) ReleaseDC(nullptr, Screen);
  if (X <= 0) X = 96;
  if (Y <= 0) Y = 96;
}

// The pointer is cleared before Release runs, so code re-entered from Release sees null rather
// than a pointer to a freed object.
template <typename T>
void ReleaseAndClear(T*& Pointer) {
  if (Pointer) {
    T* Old = Pointer;
    Pointer = nullptr;
    Old->Release();
  }
}

// A one-element enumerator of connection points.
class TEnumPoints final : public IEnumConnectionPoints {
 public:
  // Holds its own reference to the point. Position 0 means the point is still to be returned; 1
  // means it already has been.
  TEnumPoints(IConnectionPoint* Point, ULONG Position) : Point(Point), Position(Position) {
    Point->AddRef();
  }
  STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IEnumConnectionPoints)) {
      *Object = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  // A plain counter with no interlocked operation: these objects are used on the apartment's
  // thread.
  STDMETHODIMP_(ULONG) AddRef() override { return ++References; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG Left = --References;
    if (Left == 0) delete this;
    return Left;
  }
  // Hands out the point at most once between resets, AddRef'd for the caller. Asking for 3 at
  // Position 0 yields 1 and S_FALSE; any later call yields 0 and S_FALSE.
  STDMETHODIMP Next(ULONG Count, IConnectionPoint** Points, ULONG* Fetched) override {
    if (!Points) return E_POINTER;
    ULONG Given = 0;
    if (Count > 0 && Position == 0) {
      Points[0] = Point;
      Point->AddRef();
      Position = 1;
      Given = 1;
    }
    if (Fetched) *Fetched = Given;
    return Given == Count ? S_OK : S_FALSE;
  }
  // Returns S_OK only when the single element was still ahead and exactly one was skipped. Every
  // nonzero count leaves the enumerator at its end.
  STDMETHODIMP Skip(ULONG Count) override {
    if (Count == 0) return S_OK;
    bool Had = Position == 0;
    Position = 1;
    return Had && Count == 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    Position = 0;
    return S_OK;
  }
  // The clone starts at the original's current position and holds its own reference to the point.
  STDMETHODIMP Clone(IEnumConnectionPoints** Copy) override {
    if (!Copy) return E_POINTER;
    *Copy = new (std::nothrow) TEnumPoints(Point, Position);
    return *Copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so only Release can delete the object.
  ~TEnumPoints() { Point->Release(); }
  IConnectionPoint* Point;
  ULONG Position;
  ULONG References = 1;
};

// An enumerator over a snapshot of the connections; holds a reference to each sink.
class TEnumConnections final : public IEnumConnections {
 public:
  // Items is a snapshot copy. Each sink is AddRef'd so it stays valid even if it is unadvised
  // while this enumerator lives.
  explicit TEnumConnections(std::vector<CONNECTDATA> Items, ULONG Position = 0)
      : Items(std::move(Items)), Position(Position) {
    for (CONNECTDATA& Item : this->Items) Item.pUnk->AddRef();
  }
  STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IEnumConnections)) {
      *Object = static_cast<IEnumConnections*>(this);
      AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++References; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG Left = --References;
    if (Left == 0) delete this;
    return Left;
  }
  // Copies up to Count entries from Position, each pUnk AddRef'd for the caller to release. With 2
  // items left and Count 5, it returns 2 entries and S_FALSE.
  STDMETHODIMP Next(ULONG Count, CONNECTDATA* Connections, ULONG* Fetched) override {
    if (!Connections) return E_POINTER;
    ULONG Given = 0;
    while (Given < Count && Position < Items.size()) {
      Connections[Given] = Items[Position++];
      Connections[Given].pUnk->AddRef();
      ++Given;
    }
    if (Fetched) *Fetched = Given;
    return Given == Count ? S_OK : S_FALSE;
  }
  // Clamped to the items left: with 3 items at position 1, Skip(5) moves to 3 and returns S_FALSE.
  STDMETHODIMP Skip(ULONG Count) override {
    ULONG Left = static_cast<ULONG>(Items.size()) - Position;
    Position += Count < Left ? Count : Left;
    return Count <= Left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    Position = 0;
    return S_OK;
  }
  // The clone's constructor AddRefs the copied sinks again, so each enumerator releases only its
  // own references.
  STDMETHODIMP Clone(IEnumConnections** Copy) override {
    if (!Copy) return E_POINTER;
    *Copy = new (std::nothrow) TEnumConnections(Items, Position);
    return *Copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~TEnumConnections() {
    for (CONNECTDATA& Item : Items) Item.pUnk->Release();
  }
  std::vector<CONNECTDATA> Items;
  ULONG Position;
  ULONG References = 1;
};

}  // namespace

// The connection point of IMurmoEvents. Its references are the control's.
class TMurmoControl::TConnectionPoint final : public IConnectionPoint {
 public:
  // Lives in the control's Point member and keeps no reference count of its own.
  explicit TConnectionPoint(TMurmoControl& Owner) : Owner(Owner) {}
  // Drops the reference Advise took for each sink that is still connected.
  ~TConnectionPoint() {
    for (auto& Entry : Sinks) Entry.second->Release();
  }

  STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IConnectionPoint)) {
      *Object = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  // Both delegate to the control, so a caller holding the point keeps the whole control alive; the
  // point is destroyed together with the control.
  STDMETHODIMP_(ULONG) AddRef() override { return Owner.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Owner.Release(); }

  STDMETHODIMP GetConnectionInterface(IID* Iid) override {
    if (!Iid) return E_POINTER;
    *Iid = DIID_IMurmoEvents;
    return S_OK;
  }
  // The owner is returned through its container base, AddRef'd for the caller.
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** Container) override {
    if (!Container) return E_POINTER;
    *Container = static_cast<IConnectionPointContainer*>(&Owner);
    Owner.AddRef();
    return S_OK;
  }
  STDMETHODIMP Advise(IUnknown* Sink, DWORD* Cookie) override;
  STDMETHODIMP Unadvise(DWORD Cookie) override;
  // The enumerator gets a copy of the cookies and sinks as they are now; later Advise or Unadvise
  // calls do not change it.
  STDMETHODIMP EnumConnections(IEnumConnections** Enum) override {
    if (!Enum) return E_POINTER;
    std::vector<CONNECTDATA> Items;
    for (const auto& Entry : Sinks) Items.push_back(CONNECTDATA{Entry.second, Entry.first});
    *Enum = new (std::nothrow) TEnumConnections(std::move(Items));
    return *Enum ? S_OK : E_OUTOFMEMORY;
  }

  // The sinks connected now, each AddRef'd for the caller (a sink may unadvise during the event).
  std::vector<IDispatch*> Snapshot() const {
    std::vector<IDispatch*> Copy;
    for (const auto& Entry : Sinks) {
      Entry.second->AddRef();
      Copy.push_back(Entry.second);
    }
    return Copy;
  }

 private:
  TMurmoControl& Owner;
  // Maps each cookie to its sink, with one reference per sink taken in Advise. The map is ordered
  // and cookies only grow, so events reach sinks in the order they connected.
  std::map<DWORD, IDispatch*> Sinks;
  // Cookies start at 1, so the 0 written by a failed Advise never names a connection.
  DWORD NextCookie = 1;
};

// Raises the control's events to every connected IMurmoEvents sink as plain dispatch method calls.
class TMurmoControl::TEventSink final : public IMurmoEventSink {
 public:
  // Each handler raises one fixed DISPID of IMurmoEvents with no arguments, except OnKeyPress.
  explicit TEventSink(TMurmoControl& Owner) : Owner(Owner) {}

  void OnActivate() override { Raise(1); }
  void OnClick() override { Raise(2); }
  void OnCreate() override { Raise(3); }
  void OnDblClick() override { Raise(5); }
  void OnDestroy() override { Raise(6); }
  void OnDeactivate() override { Raise(7); }
  // The key travels as a VT_I2 | VT_BYREF argument so a sink can change it; the value left after
  // all sinks have run is written back to the caller.
  void OnKeyPress(int16_t& Key) override {
    short Value = Key;
    VARIANTARG Argument;
    VariantInit(&Argument);
    V_VT(&Argument) = VT_I2 | VT_BYREF;
    V_I2REF(&Argument) = &Value;
    Raise(11, &Argument, 1);
    Key = Value;
  }
  void OnPaint() override { Raise(16); }
  // Only these two report back: they return Fail to TMurmo when any sink failed.
  TResult OnReceive() override { return Raise(17); }
  TResult OnUserListHTML() override { return Raise(18); }

 private:
  // While events are frozen they are dropped and count as Ok. Otherwise every sink is called even
  // after one fails, and the result is Fail if any Invoke failed or returned a failing VT_ERROR.
  TResult Raise(DISPID Id, VARIANTARG* Arguments = nullptr, UINT Count = 0) {
    if (Owner.FrozenEvents > 0) return TResult::Ok;
    TResult Outcome = TResult::Ok;
    // The control stays alive until the outermost call into it has returned.
    TDispatchScope Scope;
    // Working on a snapshot lets a sink unadvise during its own call; the snapshot's references
    // keep each sink valid until it is released at the end of its turn.
    std::vector<IDispatch*> Sinks = Owner.Point->Snapshot();
    for (IDispatch* Events : Sinks) {
      // No named arguments are passed. All sinks share the same argument array, so a by-reference
      // change made by one sink is what the next sink receives.
      DISPPARAMS Params{Arguments, nullptr, Count, 0};
      VARIANT Result;
      VariantInit(&Result);
      EXCEPINFO Exception{};
      UINT ArgError = 0;
      HRESULT Status = Events->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &Params,
                                      &Result, &Exception, &ArgError);
      if (FAILED(Status) || (V_VT(&Result) == VT_ERROR && FAILED(V_ERROR(&Result))))
        Outcome = TResult::Fail;
      // Whatever the sink returned is freed, including the EXCEPINFO strings; these stay null when
      // the sink set none, and SysFreeString ignores null.
      VariantClear(&Result);
      SysFreeString(Exception.bstrSource);
      SysFreeString(Exception.bstrDescription);
      SysFreeString(Exception.bstrHelpFile);
      Events->Release();
    }
    return Outcome;
  }

  TMurmoControl& Owner;
};

// Accepts a sink offering IMurmoEvents or, failing that, plain IDispatch. Either way it is stored
// as IDispatch, keeping the reference QueryInterface took.
STDMETHODIMP TMurmoControl::TConnectionPoint::Advise(IUnknown* Sink, DWORD* Cookie) {
  if (!Sink || !Cookie) return E_POINTER;
  *Cookie = 0;
  IDispatch* Events = nullptr;
  if (FAILED(Sink->QueryInterface(DIID_IMurmoEvents, reinterpret_cast<void**>(&Events))) &&
      FAILED(Sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&Events))))
    return CONNECT_E_CANNOTCONNECT;
  *Cookie = NextCookie++;
  Sinks[*Cookie] = Events;
  // TMurmo is handed the event sink on every Advise; the sink object stays owned by the control.
  Owner.Murmo->ConnectEventSink(Owner.Sink.get());
  return S_OK;
}
STDMETHODIMP TMurmoControl::TConnectionPoint::Unadvise(DWORD Cookie) {
  auto Found = Sinks.find(Cookie);
  if (Found == Sinks.end()) return CONNECT_E_NOCONNECTION;
  IDispatch* Events = Found->second;
  Sinks.erase(Found);
  // When the last connection goes, the event sink is detached from TMurmo, so none is attached
  // while no sink is connected.
  if (Sinks.empty()) Owner.Murmo->DisconnectEventSink();
  // The sink is released only after it has been erased, so anything re-entered from its Release
  // sees the map without it.
  Events->Release();
  return S_OK;
}

// --- Creation and lifetime ---

TMurmoControl::TMurmoControl() {
  // Counted among the module's live objects; the destructor balances this as its very last step.
  ObjectCreated();
}

TMurmoControl::~TMurmoControl() {
  // A sink may AddRef and Release the control while it raises OnDestroy: never to zero again.
  References = 1 << 20;
  {
    TDispatchScope Scope;
    // The panel goes before Murmo because it was built on *Murmo.
    Panel.reset();
    if (Murmo) Murmo->Destroy();
    Murmo.reset();
  }
  // Point and Sink are kept until Murmo is gone, so events raised while it is destroyed still
  // reach connected sinks.
  Point.reset();
  Sink.reset();
  ReleaseAndClear(Font);
  ReleaseAndClear(ViewSink);
  ReleaseAndClear(OleAdvise);
  ReleaseAndClear(InPlaceSite);
  ReleaseAndClear(ClientSite);
  ReleaseAndClear(Info);
  ObjectDestroyed();
}

// The new control starts with one reference. QueryInterface adds the caller's, and the Release
// drops the creation reference, so a failure in Init or QueryInterface deletes the control.
HRESULT TMurmoControl::Create(REFIID Iid, void** Object) {
  TMurmoControl* Control = new (std::nothrow) TMurmoControl();
  if (!Control) return E_OUTOFMEMORY;
  HRESULT Result = Control->Init();
  if (SUCCEEDED(Result)) Result = Control->QueryInterface(Iid, Object);
  Control->Release();
  return Result;
}

// Records, for every IMurmo member and invoke kind, how many arguments a call must carry; Invoke
// checks calls against it. A trailing retval parameter is not counted, so a property get whose
// only parameter is [out, retval] expects 0.
HRESULT TMurmoControl::Init() {
  HRESULT Result = ModuleTypeInfo(IID_IMurmo, &Info);
  if (FAILED(Result)) return Result;
  TYPEATTR* Attributes = nullptr;
  Result = Info->GetTypeAttr(&Attributes);
  // On an early return Info stays set and is released by the destructor when Create drops the
  // control.
  if (FAILED(Result)) return Result;
  for (UINT Index = 0; Index < Attributes->cFuncs; ++Index) {
    FUNCDESC* Function = nullptr;
    // A member whose description can't be read is left out, so Invoke answers
    // DISP_E_MEMBERNOTFOUND for it.
    if (FAILED(Info->GetFuncDesc(Index, &Function))) continue;
    UINT Count = static_cast<UINT>(Function->cParams);
    if (Count > 0 &&
        (Function->lprgelemdescParam[Count - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL))
      --Count;
    ArgumentCounts[{Function->memid, static_cast<WORD>(Function->invkind)}] = Count;
    Info->ReleaseFuncDesc(Function);
  }
  Info->ReleaseTypeAttr(Attributes);

  // TMurmo is built under a dispatch scope. Exceptions thrown while building it or the platform
  // become HRESULTs, and Create then frees the control.
  try {
    TDispatchScope Scope;
    Murmo = std::make_unique<TMurmo>(ModulePlatform(), std::string());
    Sink = std::make_unique<TEventSink>(*this);
    Point = std::make_unique<TConnectionPoint>(*this);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }

  // The size is a CY scaled by 10000, so 80000 is 8 points.
  FONTDESC Description{sizeof(FONTDESC),
                       const_cast<LPOLESTR>(L"MS Sans Serif"),
                       {80000, 0},
                       FW_NORMAL,
                       ANSI_CHARSET,
                       FALSE,
                       FALSE,
                       FALSE};
  // If creation fails, Font stays null and get_Font then returns a null font with S_OK.
  OleCreateFontIndirect(&Description, IID_IFontDisp, reinterpret_cast<void**>(&Font));

  int PerInchX, PerInchY;
  ScreenPixelsPerInch(PerInchX, PerInchY);
  // The initial extent is the panel's default pixel size converted at the screen's resolution.
  ExtentHimetric.cx = PixelsToHimetric(TMurmoPanel::DefaultWidth, PerInchX);
  ExtentHimetric.cy = PixelsToHimetric(TMurmoPanel::DefaultHeight, PerInchY);
  return S_OK;
}

// IUnknown and IDispatch resolve to the IMurmo base, so every IUnknown query returns the same
// pointer. Each interface found is AddRef'd exactly once.
STDMETHODIMP TMurmoControl::QueryInterface(REFIID Iid, void** Object) {
  if (!Object) return E_POINTER;
  void* Found = nullptr;
  if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IDispatch) ||
      IsEqualIID(Iid, IID_IMurmo))
    Found = static_cast<IMurmo*>(this);
  else if (IsEqualIID(Iid, IID_IConnectionPointContainer))
    Found = static_cast<IConnectionPointContainer*>(this);
  else if (IsEqualIID(Iid, IID_IProvideClassInfo) || IsEqualIID(Iid, IID_IProvideClassInfo2))
    Found = static_cast<IProvideClassInfo2*>(this);
  else if (IsEqualIID(Iid, IID_IOleObject))
    Found = static_cast<IOleObject*>(this);
  else if (IsEqualIID(Iid, IID_IOleWindow) || IsEqualIID(Iid, IID_IOleInPlaceObject))
    Found = static_cast<IOleInPlaceObject*>(this);
  else if (IsEqualIID(Iid, IID_IOleInPlaceActiveObject))
    Found = static_cast<IOleInPlaceActiveObject*>(this);
  else if (IsEqualIID(Iid, IID_IOleControl))
    Found = static_cast<IOleControl*>(this);
  else if (IsEqualIID(Iid, IID_IViewObject) || IsEqualIID(Iid, IID_IViewObject2))
    Found = static_cast<IViewObject2*>(this);
  else if (IsEqualIID(Iid, IID_IPersist) || IsEqualIID(Iid, IID_IPersistStreamInit))
    Found = static_cast<IPersistStreamInit*>(this);
  else if (IsEqualIID(Iid, IID_IPersistPropertyBag))
    Found = static_cast<IPersistPropertyBag*>(this);
  else if (IsEqualIID(Iid, IID_IQuickActivate))
    Found = static_cast<IQuickActivate*>(this);
  else if (IsEqualIID(Iid, IID_IObjectSafety))
    Found = static_cast<IObjectSafety*>(this);
  else if (IsEqualIID(Iid, IID_ISupportErrorInfo))
    Found = static_cast<ISupportErrorInfo*>(this);
  *Object = Found;
  if (!Found) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) TMurmoControl::AddRef() {
  return static_cast<ULONG>(++References);
}

// The count handed back can reach 0 while the object still exists until the deferred delete runs.
STDMETHODIMP_(ULONG) TMurmoControl::Release() {
  LONG Left = --References;
  if (Left == 0) {
    // Freed once no call into the control is under way on this thread (an event handler may drop
    // the host's last reference).
    RunAfterOutermostScope([this] { delete this; });
  }
  return static_cast<ULONG>(Left);
}

// --- Calls into the control ---

HRESULT TMurmoControl::Fail(const std::string& Text) {
  // Records thread error info with the IMurmo GUID, the source MurmoProj.Murmo, and Text converted
  // from 8-bit to a BSTR. Returns E_FAIL even when no error info could be created.
  ICreateErrorInfo* Create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&Create))) {
    BSTR Description = ToBSTR(Text);
    Create->SetGUID(IID_IMurmo);
    Create->SetSource(const_cast<LPOLESTR>(L"MurmoProj.Murmo"));
    Create->SetDescription(Description);
    SysFreeString(Description);
    IErrorInfo* Error = nullptr;
    if (SUCCEEDED(Create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&Error)))) {
      SetErrorInfo(0, Error);
      Error->Release();
    }
    Create->Release();
  }
  return E_FAIL;
}

// The common path for members that reach TMurmo. The scope and the AddRef/Release pair keep the
// control alive while Action runs, even if an event drops the last outside reference. A failing
// TResult becomes E_FAIL described by TMurmo's LastError, and a std::exception becomes E_FAIL with
// its text. bad_alloc and unknown exceptions set no error info.
template <typename TAction>
HRESULT TMurmoControl::Call(TAction&& Action) {
  // Murmo is null when Init did not create it or once the destructor has reset it.
  if (!Murmo) return E_UNEXPECTED;
  TDispatchScope Scope;
  AddRef();
  HRESULT Outcome;
  try {
    TResult Result = Action(*Murmo);
    Outcome = Succeeded(Result) ? S_OK : Fail(Murmo->LastError());
  } catch (const std::bad_alloc&) {
    Outcome = E_OUTOFMEMORY;
  } catch (const std::exception& Failure) {
    Outcome = Fail(Failure.what());
  } catch (...) {
    Outcome = E_FAIL;
  }
  Release();
  return Outcome;
}

// On failure *Value stays null. On success the text becomes a BSTR, and a null BSTR is reported as
// out of memory.
HRESULT TMurmoControl::GetText(BSTR* Value, TResult (TMurmo::*Getter)(std::string&) const) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  std::string Text;
  HRESULT Result = Call([&](TMurmo& M) { return (M.*Getter)(Text); });
  if (FAILED(Result)) return Result;
  *Value = ToBSTR(Text);
  return *Value ? S_OK : E_OUTOFMEMORY;
}

// *Value is written even when the call failed; it then reads false.
HRESULT TMurmoControl::GetBool(VARIANT_BOOL* Value, TResult (TMurmo::*Getter)(bool&) const) {
  if (!Value) return E_POINTER;
  bool Flag = false;
  HRESULT Result = Call([&](TMurmo& M) { return (M.*Getter)(Flag); });
  *Value = Flag ? VARIANT_TRUE : VARIANT_FALSE;
  return Result;
}

// Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
HRESULT TMurmoControl::SetBool(VARIANT_BOOL Value, TResult (TMurmo::*Setter)(bool)) {
  return Call([&](TMurmo& M) { return (M.*Setter)(Value != VARIANT_FALSE); });
}

// --- IDispatch ---

STDMETHODIMP TMurmoControl::GetTypeInfoCount(UINT* Count) {
  if (!Count) return E_POINTER;
  *Count = 1;
  return S_OK;
}

// Returns the IMurmo type info loaded in Init, with a new reference for the caller; the LCID is
// ignored.
STDMETHODIMP TMurmoControl::GetTypeInfo(UINT Index, LCID, ITypeInfo** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  if (Index != 0) return DISP_E_BADINDEX;
  Info->AddRef();
  *Result = Info;
  return S_OK;
}

// Names are resolved against IMurmo's type info only, whatever the LCID.
STDMETHODIMP TMurmoControl::GetIDsOfNames(REFIID Iid, LPOLESTR* Names, UINT Count, LCID,
                                          DISPID* Ids) {
  if (!IsEqualIID(Iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return DispGetIDsOfNames(Info, Names, Count, Ids);
}

STDMETHODIMP TMurmoControl::Invoke(DISPID Id, REFIID Iid, LCID, WORD Flags, DISPPARAMS* Params,
                                   VARIANT* Result, EXCEPINFO* Exception, UINT* ArgError) {
  if (!IsEqualIID(Iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!Params) return E_INVALIDARG;
  // The number of arguments is checked here: the system's dispatcher does not refuse surplus ones
  // everywhere.
  WORD Kind = 0;
  // A put carrying PUTREF uses the member's putref entry if it has one, otherwise its put entry. A
  // call that includes DISPATCH_METHOD uses the function entry only when the member is a method.
  // Otherwise a get is assumed, so a Font read sent as DISPATCH_METHOD | DISPATCH_PROPERTYGET
  // finds no function entry and is checked as a get expecting 0 arguments.
  if (Flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    Kind = (Flags & DISPATCH_PROPERTYPUTREF) && ArgumentCounts.count({Id, INVOKE_PROPERTYPUTREF})
               ? INVOKE_PROPERTYPUTREF
               : INVOKE_PROPERTYPUT;
  } else if ((Flags & DISPATCH_METHOD) && ArgumentCounts.count({Id, INVOKE_FUNC})) {
    Kind = INVOKE_FUNC;
  } else if (Flags & DISPATCH_PROPERTYGET) {
    Kind = INVOKE_PROPERTYGET;
  } else {
    Kind = INVOKE_FUNC;
  }
  auto Expected = ArgumentCounts.find({Id, Kind});
  if (Expected == ArgumentCounts.end()) return DISP_E_MEMBERNOTFOUND;
  // A put carries its new value as its one argument, so put_Caption expects exactly 1; any other
  // count is refused before DispInvoke runs.
  if (Params->cArgs != Expected->second) return DISP_E_BADPARAMCOUNT;
  TDispatchScope Scope;
  // DispInvoke calls the IMurmo vtable member described by Info. The AddRef keeps the control
  // alive if that member's events release it.
  AddRef();
  HRESULT Outcome =
      DispInvoke(static_cast<IMurmo*>(this), Info, Id, Flags, Params, Result, Exception, ArgError);
  Release();
  return Outcome;
}

// --- IMurmo: panel properties ---

STDMETHODIMP TMurmoControl::get_Visible(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetVisible);
}

STDMETHODIMP TMurmoControl::put_Visible(VARIANT_BOOL Value) {
  // Members are used after the call: the control must outlive it even if an event released it.
  TDispatchScope Scope;
  HRESULT Result = SetBool(Value, &TMurmo::SetVisible);
  // The window follows the property only after TMurmo accepted the value and while a panel window
  // exists.
  if (SUCCEEDED(Result) && Panel && Panel->Handle())
    ShowWindow(Panel->Handle(), Value != VARIANT_FALSE ? SW_SHOW : SW_HIDE);
  return Result;
}

STDMETHODIMP TMurmoControl::get_AutoScroll(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetAutoScroll);
}
STDMETHODIMP TMurmoControl::put_AutoScroll(VARIANT_BOOL Value) {
  return SetBool(Value, &TMurmo::SetAutoScroll);
}
STDMETHODIMP TMurmoControl::get_AutoSize(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetAutoSize);
}
STDMETHODIMP TMurmoControl::put_AutoSize(VARIANT_BOOL Value) {
  return SetBool(Value, &TMurmo::SetAutoSize);
}

STDMETHODIMP TMurmoControl::get_AxBorderStyle(::TxActiveFormBorderStyle* Value) {
  if (!Value) return E_POINTER;
  // Style starts at afbNone, so a failed call still hands back a defined value.
  murmo::TxActiveFormBorderStyle Style = murmo::afbNone;
  HRESULT Result = Call([&](TMurmo& M) { return M.GetAxBorderStyle(Style); });
  *Value = static_cast<::TxActiveFormBorderStyle>(Style);
  return Result;
}

STDMETHODIMP TMurmoControl::put_AxBorderStyle(::TxActiveFormBorderStyle Value) {
  TDispatchScope Scope;
  // Values outside the type library's enumeration are refused before TMurmo sees them.
  if (Value < ::afbNone || Value > ::afbRaised) return E_INVALIDARG;
  HRESULT Result = Call([&](TMurmo& M) {
    return M.SetAxBorderStyle(static_cast<murmo::TxActiveFormBorderStyle>(Value));
  });
  // The panel mirrors the style only after TMurmo accepted it.
  if (SUCCEEDED(Result) && Panel) Panel->SetBorderStyle(Value);
  return Result;
}

STDMETHODIMP TMurmoControl::get_Caption(BSTR* Value) {
  return GetText(Value, &TMurmo::GetCaption);
}

STDMETHODIMP TMurmoControl::put_Caption(BSTR Value) {
  TDispatchScope Scope;
  std::string Text = FromBSTR(Value);
  HRESULT Result = Call([&](TMurmo& M) { return M.SetCaption(Text); });
  // The window text receives the same 8-bit text, set through the ANSI window function.
  if (SUCCEEDED(Result) && Panel && Panel->Handle()) SetWindowTextA(Panel->Handle(), Text.c_str());
  return Result;
}

STDMETHODIMP TMurmoControl::get_Color(OLE_COLOR* Value) {
  if (!Value) return E_POINTER;
  int32_t Color = 0;
  HRESULT Result = Call([&](TMurmo& M) { return M.GetColor(Color); });
  *Value = static_cast<OLE_COLOR>(Color);
  return Result;
}

STDMETHODIMP TMurmoControl::put_Color(OLE_COLOR Value) {
  TDispatchScope Scope;
  COLORREF Rgb = 0;
  // The OLE_COLOR is checked by translating it, which also resolves system colors. TMurmo keeps
  // the untranslated value and the panel gets the RGB result.
  if (FAILED(OleTranslateColor(Value, nullptr, &Rgb))) return CTL_E_INVALIDPROPERTYVALUE;
  HRESULT Result = Call([&](TMurmo& M) { return M.SetColor(static_cast<int32_t>(Value)); });
  if (SUCCEEDED(Result) && Panel) Panel->SetColor(Rgb);
  // The view sink is told, so a container that draws through Draw repaints.
  if (SUCCEEDED(Result)) ViewChanged();
  return Result;
}

// Hands out the control's own font, shared with the caller; it is null if the default font could
// not be created.
STDMETHODIMP TMurmoControl::get_Font(IFontDisp** Value) {
  if (!Value) return E_POINTER;
  *Value = Font;
  if (Font) Font->AddRef();
  return S_OK;
}

// TMurmo receives the font as "name,points". The size is a CY scaled by 10000, so the default
// 80000 gives "MS Sans Serif,8", and any fraction is cut off (8.25 points gives 8).
STDMETHODIMP TMurmoControl::putref_Font(IFontDisp* Value) {
  TDispatchScope Scope;
  if (!Value) return E_POINTER;
  IFont* Described = nullptr;
  std::string Text;
  if (SUCCEEDED(Value->QueryInterface(IID_IFont, reinterpret_cast<void**>(&Described)))) {
    BSTR Name = nullptr;
    CY Size{};
    Described->get_Name(&Name);
    Described->get_Size(&Size);
    Text = FromBSTR(Name) + "," + std::to_string(Size.int64 / 10000);
    SysFreeString(Name);
    Described->Release();
  } else {
    return E_INVALIDARG;
  }
  HRESULT Result = Call([&](TMurmo& M) { return M.SetFont(Text); });
  // The control's font changes only after TMurmo accepted it. The new font is AddRef'd before the
  // old one is released, so passing in the current font does not free it.
  if (FAILED(Result)) return Result;
  Value->AddRef();
  ReleaseAndClear(Font);
  Font = Value;
  return S_OK;
}

STDMETHODIMP TMurmoControl::put_Font(IFontDisp* Value) {
  if (!Value) return E_POINTER;
  // A put takes a copy of the font; a putref shares the caller's.
  IFont* Source = nullptr;
  if (FAILED(Value->QueryInterface(IID_IFont, reinterpret_cast<void**>(&Source))))
    return E_INVALIDARG;
  IFont* Copy = nullptr;
  HRESULT Result = Source->Clone(&Copy);
  Source->Release();
  if (FAILED(Result)) return Result;
  IFontDisp* CopyDisp = nullptr;
  Result = Copy->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(&CopyDisp));
  Copy->Release();
  if (FAILED(Result)) return Result;
  // putref_Font takes its own reference to the copy, so the local one is dropped.
  Result = putref_Font(CopyDisp);
  CopyDisp->Release();
  return Result;
}

STDMETHODIMP TMurmoControl::get_KeyPreview(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetKeyPreview);
}
STDMETHODIMP TMurmoControl::put_KeyPreview(VARIANT_BOOL Value) {
  return SetBool(Value, &TMurmo::SetKeyPreview);
}

STDMETHODIMP TMurmoControl::get_PixelsPerInch(LONG* Value) {
  if (!Value) return E_POINTER;
  int32_t Number = 0;
  HRESULT Result = Call([&](TMurmo& M) { return M.GetPixelsPerInch(Number); });
  *Value = Number;
  return Result;
}
STDMETHODIMP TMurmoControl::put_PixelsPerInch(LONG Value) {
  return Call([&](TMurmo& M) { return M.SetPixelsPerInch(Value); });
}

STDMETHODIMP TMurmoControl::get_PrintScale(::TxPrintScale* Value) {
  if (!Value) return E_POINTER;
  murmo::TxPrintScale Scale = murmo::poNone;
  HRESULT Result = Call([&](TMurmo& M) { return M.GetPrintScale(Scale); });
  *Value = static_cast<::TxPrintScale>(Scale);
  return Result;
}
STDMETHODIMP TMurmoControl::put_PrintScale(::TxPrintScale Value) {
  // Range-checked against the type library's enumeration, as in put_AxBorderStyle.
  if (Value < ::poNone || Value > ::poPrintToFit) return E_INVALIDARG;
  return Call([&](TMurmo& M) { return M.SetPrintScale(static_cast<murmo::TxPrintScale>(Value)); });
}

STDMETHODIMP TMurmoControl::get_Scaled(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetScaled);
}
STDMETHODIMP TMurmoControl::put_Scaled(VARIANT_BOOL Value) {
  return SetBool(Value, &TMurmo::SetScaled);
}

STDMETHODIMP TMurmoControl::get_Active(VARIANT_BOOL* Value) {
  TDispatchScope Scope;
  if (!Value) return E_POINTER;
  bool Flag = false;
  HRESULT Result = Call([&](TMurmo& M) { return M.GetActive(Flag); });
  *Value = (Flag || UIActive) ? VARIANT_TRUE : VARIANT_FALSE;
  return Result;
}

STDMETHODIMP TMurmoControl::get_DropTarget(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetDropTarget);
}
STDMETHODIMP TMurmoControl::put_DropTarget(VARIANT_BOOL Value) {
  return SetBool(Value, &TMurmo::SetDropTarget);
}

STDMETHODIMP TMurmoControl::get_HelpFile(BSTR* Value) {
  return GetText(Value, &TMurmo::GetHelpFile);
}
STDMETHODIMP TMurmoControl::put_HelpFile(BSTR Value) {
  std::string Text = FromBSTR(Value);
  return Call([&](TMurmo& M) { return M.SetHelpFile(Text); });
}

STDMETHODIMP TMurmoControl::get_DoubleBuffered(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetDoubleBuffered);
}
STDMETHODIMP TMurmoControl::put_DoubleBuffered(VARIANT_BOOL Value) {
  return SetBool(Value, &TMurmo::SetDoubleBuffered);
}

STDMETHODIMP TMurmoControl::get_VisibleDockClientCount(LONG* Value) {
  if (!Value) return E_POINTER;
  int32_t Number = 0;
  HRESULT Result = Call([&](TMurmo& M) { return M.GetVisibleDockClientCount(Number); });
  *Value = Number;
  return Result;
}

STDMETHODIMP TMurmoControl::get_Enabled(VARIANT_BOOL* Value) {
  return GetBool(Value, &TMurmo::GetEnabled);
}

STDMETHODIMP TMurmoControl::put_Enabled(VARIANT_BOOL Value) {
  TDispatchScope Scope;
  HRESULT Result = SetBool(Value, &TMurmo::SetEnabled);
  if (SUCCEEDED(Result) && Panel && Panel->Handle())
    EnableWindow(Panel->Handle(), Value != VARIANT_FALSE);
  return Result;
}

STDMETHODIMP TMurmoControl::get_Cursor(short* Value) {
  if (!Value) return E_POINTER;
  int16_t Number = 0;
  HRESULT Result = Call([&](TMurmo& M) { return M.GetCursor(Number); });
  *Value = Number;
  return Result;
}
STDMETHODIMP TMurmoControl::put_Cursor(short Value) {
  return Call([&](TMurmo& M) { return M.SetCursor(Value); });
}

// --- IMurmo: chat members ---

STDMETHODIMP TMurmoControl::get_Inputs(BSTR* Value) {
  return GetText(Value, &TMurmo::GetInputs);
}
STDMETHODIMP TMurmoControl::put_Inputs(BSTR Value) {
  std::string Text = FromBSTR(Value);
  return Call([&](TMurmo& M) { return M.SetInputs(Text); });
}

STDMETHODIMP TMurmoControl::get_ReceiveBuffer(BSTR* Value) {
  return GetText(Value, &TMurmo::GetReceiveBuffer);
}
STDMETHODIMP TMurmoControl::put_ReceiveBuffer(BSTR Value) {
  std::string Text = FromBSTR(Value);
  return Call([&](TMurmo& M) { return M.SetReceiveBuffer(Text); });
}

STDMETHODIMP TMurmoControl::get_UserListHTML(BSTR* Value) {
  return GetText(Value, &TMurmo::GetUserListHTML);
}
STDMETHODIMP TMurmoControl::put_UserListHTML(BSTR Value) {
  std::string Text = FromBSTR(Value);
  return Call([&](TMurmo& M) { return M.SetUserListHTML(Text); });
}

STDMETHODIMP TMurmoControl::Send(BSTR ChatString) {
  std::string Text = FromBSTR(ChatString);
  return Call([&](TMurmo& M) { return M.Send(Text); });
}

STDMETHODIMP TMurmoControl::get_ImageIconURL(BSTR* Value) {
  return GetText(Value, &TMurmo::GetImageIconURL);
}
STDMETHODIMP TMurmoControl::put_ImageIconURL(BSTR Value) {
  std::string Text = FromBSTR(Value);
  return Call([&](TMurmo& M) { return M.SetImageIconURL(Text); });
}

STDMETHODIMP TMurmoControl::get_UserListString(BSTR* Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  std::string Text;
  // The same steps as GetText: *Value stays null on failure, and a null BSTR after success is
  // reported as out of memory.
  HRESULT Result = Call([&](TMurmo& M) { return M.GetUserListString(Text); });
  if (FAILED(Result)) return Result;
  *Value = ToBSTR(Text);
  return *Value ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP TMurmoControl::put_UserListString(BSTR Value) {
  std::string Text = FromBSTR(Value);
  return Call([&](TMurmo& M) { return M.SetUserListString(Text); });
}

// --- Connection points and class information ---

STDMETHODIMP TMurmoControl::EnumConnectionPoints(IEnumConnectionPoints** Enum) {
  // The control has a single connection point. The enumerator's reference to it counts on the
  // control.
  if (!Enum) return E_POINTER;
  *Enum = new (std::nothrow) TEnumPoints(Point.get(), 0);
  return *Enum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP TMurmoControl::FindConnectionPoint(REFIID Iid, IConnectionPoint** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  // Only IMurmoEvents is offered. The AddRef lands on the control, which holds the point's count.
  if (!IsEqualIID(Iid, DIID_IMurmoEvents)) return CONNECT_E_NOCONNECTION;
  *Result = Point.get();
  AddRef();
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetClassInfo(ITypeInfo** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  // Returns the coclass type info from the embedded library rather than the interface info kept in
  // Info.
  return ModuleTypeInfo(CLSID_Murmo, Result);
}

STDMETHODIMP TMurmoControl::GetGUID(DWORD Kind, GUID* Guid) {
  if (!Guid) return E_POINTER;
  // Only the default source dispinterface is answered; any other kind yields GUID_NULL.
  if (Kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *Guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *Guid = DIID_IMurmoEvents;
  return S_OK;
}

// --- IOleObject ---

STDMETHODIMP TMurmoControl::SetClientSite(IOleClientSite* Site) {
  // The new site is AddRef'd before the old one is released, so passing the current site again
  // keeps it alive; a null site just drops the current one.
  if (Site) Site->AddRef();
  ReleaseAndClear(ClientSite);
  ClientSite = Site;
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetClientSite(IOleClientSite** Site) {
  if (!Site) return E_POINTER;
  *Site = ClientSite;
  if (ClientSite) ClientSite->AddRef();
  return S_OK;
}

STDMETHODIMP TMurmoControl::SetHostNames(LPCOLESTR, LPCOLESTR) {
  return S_OK;
}

STDMETHODIMP TMurmoControl::Close(DWORD) {
  // Deactivating in place destroys the panel window before advise sinks hear of the close; the
  // save option is ignored.
  InPlaceDeactivate();
  if (OleAdvise) OleAdvise->SendOnClose();
  return S_OK;
}

STDMETHODIMP TMurmoControl::SetMoniker(DWORD, IMoniker*) {
  return E_NOTIMPL;
}

STDMETHODIMP TMurmoControl::GetMoniker(DWORD, DWORD, IMoniker** Moniker) {
  if (Moniker) *Moniker = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP TMurmoControl::InitFromData(IDataObject*, BOOL, DWORD) {
  return E_NOTIMPL;
}

STDMETHODIMP TMurmoControl::GetClipboardData(DWORD, IDataObject** Data) {
  if (Data) *Data = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP TMurmoControl::DoVerb(LONG Verb, LPMSG, IOleClientSite* Site, LONG, HWND,
                                   LPCRECT Rect) {
  // A site passed with the verb replaces the stored one, and a given rectangle becomes the
  // position used on activation.
  if (Site && Site != ClientSite) SetClientSite(Site);
  if (Rect) Position = *Rect;
  // Primary, show and UI-activate all activate with UI. Open and properties are declined with a
  // success code. Other positive verbs get OLEOBJ_S_INVALIDVERB, and unknown negative verbs get
  // E_NOTIMPL.
  switch (Verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
      return InPlaceActivate(true);
    case OLEIVERB_INPLACEACTIVATE:
      return InPlaceActivate(false);
    case OLEIVERB_HIDE:
      if (Panel && Panel->Handle()) ShowWindow(Panel->Handle(), SW_HIDE);
      return S_OK;
    case OLEIVERB_OPEN:
    case OLEIVERB_PROPERTIES:
      return OLEOBJ_S_CANNOT_DOVERB_NOW;
    default:
      return Verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
  }
}

STDMETHODIMP TMurmoControl::EnumVerbs(IEnumOLEVERB** Enum) {
  if (Enum) *Enum = nullptr;
  return OLEOBJ_E_NOVERBS;
}

STDMETHODIMP TMurmoControl::Update() {
  return S_OK;
}
STDMETHODIMP TMurmoControl::IsUpToDate() {
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetUserClassID(CLSID* Clsid) {
  if (!Clsid) return E_POINTER;
  *Clsid = CLSID_Murmo;
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetUserType(DWORD Form, LPOLESTR* Name) {
  // Read from the registry, where DllRegisterServer wrote the class name under the CLSID key.
  return OleRegGetUserType(CLSID_Murmo, Form, Name);
}

STDMETHODIMP TMurmoControl::SetExtent(DWORD Aspect, SIZEL* Size) {
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!Size) return E_POINTER;
  // Only stored, in HIMETRIC; the panel is not resized. InPlaceActivate uses it when the site
  // supplies no usable rectangle.
  ExtentHimetric = *Size;
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetExtent(DWORD Aspect, SIZEL* Size) {
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!Size) return E_POINTER;
  *Size = ExtentHimetric;
  return S_OK;
}

STDMETHODIMP TMurmoControl::Advise(IAdviseSink* AdviseSink, DWORD* Cookie) {
  // The advise holder is created on the first Advise and kept until destruction.
  if (!OleAdvise) {
    HRESULT Result = CreateOleAdviseHolder(&OleAdvise);
    if (FAILED(Result)) return Result;
  }
  return OleAdvise->Advise(AdviseSink, Cookie);
}

STDMETHODIMP TMurmoControl::Unadvise(DWORD Cookie) {
  if (!OleAdvise) return OLE_E_NOCONNECTION;
  return OleAdvise->Unadvise(Cookie);
}

STDMETHODIMP TMurmoControl::EnumAdvise(IEnumSTATDATA** Enum) {
  if (!Enum) return E_POINTER;
  *Enum = nullptr;
  if (!OleAdvise) return E_FAIL;
  return OleAdvise->EnumAdvise(Enum);
}

STDMETHODIMP TMurmoControl::GetMiscStatus(DWORD, DWORD* Status) {
  if (!Status) return E_POINTER;
  *Status = OLEMISC_SIMPLEFRAME | OLEMISC_ACTSLIKELABEL;
  return S_OK;
}

STDMETHODIMP TMurmoControl::SetColorScheme(LOGPALETTE*) {
  return E_NOTIMPL;
}

// --- In-place activation ---

HRESULT TMurmoControl::InPlaceActivate(bool ShowUI) {
  // A client site is required. The window is created only on the first activation; later calls
  // only add UI activation and reapply visibility.
  if (!ClientSite) return E_UNEXPECTED;
  TDispatchScope Scope;
  if (!InPlaceActive) {
    // The in-place site is queried from the client site once and kept until InPlaceDeactivate
    // releases it.
    if (!InPlaceSite && FAILED(ClientSite->QueryInterface(IID_IOleInPlaceSite,
                                                          reinterpret_cast<void**>(&InPlaceSite))))
      return E_NOINTERFACE;
    // Only S_OK permits activation; an S_FALSE refusal fails too.
    if (InPlaceSite->CanInPlaceActivate() != S_OK) return E_FAIL;
    InPlaceSite->OnInPlaceActivate();
    HWND Parent = nullptr;
    InPlaceSite->GetWindow(&Parent);
    IOleInPlaceFrame* Frame = nullptr;
    IOleInPlaceUIWindow* Document = nullptr;
    RECT Clip{};
    OLEINPLACEFRAMEINFO FrameInfo{};
    FrameInfo.cb = sizeof FrameInfo;
    // The window context supplies Position. The frame and document windows are not used and are
    // released at once.
    if (SUCCEEDED(InPlaceSite->GetWindowContext(&Frame, &Document, &Position, &Clip, &FrameInfo))) {
      ReleaseAndClear(Frame);
      ReleaseAndClear(Document);
    }
    // An empty rectangle is replaced by the stored extent at screen resolution, keeping the
    // top-left corner: 10583 HIMETRIC at 96 per inch gives 400 pixels.
    if (Position.right <= Position.left || Position.bottom <= Position.top) {
      int PerInchX, PerInchY;
      ScreenPixelsPerInch(PerInchX, PerInchY);
      Position.right = Position.left + HimetricToPixels(ExtentHimetric.cx, PerInchX);
      Position.bottom = Position.top + HimetricToPixels(ExtentHimetric.cy, PerInchY);
    }
    Panel = std::make_unique<TMurmoPanel>(*Murmo, Parent, Position);
    // Without a window, the site is told of deactivation to undo OnInPlaceActivate, and
    // InPlaceSite stays held.
    if (!Panel->Handle()) {
      Panel.reset();
      InPlaceSite->OnInPlaceDeactivate();
      return E_FAIL;
    }
    InPlaceActive = true;
    // Setters only touch the window when it exists, so the state TMurmo already holds is copied
    // onto the new window here.
    ApplyPanelProperties();
  }
  if (ShowUI && !UIActive) {
    UIActive = true;
    InPlaceSite->OnUIActivate();
    // Panel is set here because InPlaceActive is only true while a panel window exists.
    SetFocus(Panel->Handle());
  }
  // Visibility is reapplied on every call and defaults to shown when GetVisible fails.
  bool Visible = true;
  Murmo->GetVisible(Visible);
  if (Panel && Panel->Handle()) ShowWindow(Panel->Handle(), Visible ? SW_SHOW : SW_HIDE);
  return S_OK;
}

// Each property is applied only when TMurmo reports it, so a failed read leaves the window as it
// was created. Visible can only hide the window here; showing it is InPlaceActivate's last step.
void TMurmoControl::ApplyPanelProperties() {
  HWND Window = Panel ? Panel->Handle() : nullptr;
  if (!Window) return;
  int32_t Color = 0;
  COLORREF Rgb = 0;
  if (Succeeded(Murmo->GetColor(Color)) &&
      SUCCEEDED(OleTranslateColor(static_cast<OLE_COLOR>(Color), nullptr, &Rgb)))
    Panel->SetColor(Rgb);
  murmo::TxActiveFormBorderStyle Style = murmo::afbNone;
  if (Succeeded(Murmo->GetAxBorderStyle(Style))) Panel->SetBorderStyle(Style);
  bool Flag = true;
  if (Succeeded(Murmo->GetEnabled(Flag))) EnableWindow(Window, Flag);
  if (Succeeded(Murmo->GetVisible(Flag)) && !Flag) ShowWindow(Window, SW_HIDE);
}

STDMETHODIMP TMurmoControl::GetWindow(HWND* Window) {
  if (!Window) return E_POINTER;
  *Window = Panel ? Panel->Handle() : nullptr;
  // Fails while the control is not in-place active, since it then has no window.
  return *Window ? S_OK : E_FAIL;
}

STDMETHODIMP TMurmoControl::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

STDMETHODIMP TMurmoControl::InPlaceDeactivate() {
  // UI deactivation comes first, then the window is destroyed, then the site is told and released;
  // the next activation queries the site anew.
  if (!InPlaceActive) return S_OK;
  TDispatchScope Scope;
  UIDeactivate();
  InPlaceActive = false;
  Panel.reset();
  if (InPlaceSite) {
    InPlaceSite->OnInPlaceDeactivate();
    ReleaseAndClear(InPlaceSite);
  }
  return S_OK;
}

STDMETHODIMP TMurmoControl::UIDeactivate() {
  if (!UIActive) return S_OK;
  UIActive = false;
  if (InPlaceSite) InPlaceSite->OnUIDeactivate(FALSE);
  return S_OK;
}

STDMETHODIMP TMurmoControl::SetObjectRects(LPCRECT NewPosition, LPCRECT) {
  if (!NewPosition) return E_POINTER;
  // Kept even without a window, so the next activation uses the latest rectangle.
  Position = *NewPosition;
  if (Panel && Panel->Handle())
    MoveWindow(Panel->Handle(), Position.left, Position.top, Position.right - Position.left,
               Position.bottom - Position.top, TRUE);
  return S_OK;
}

STDMETHODIMP TMurmoControl::ReactivateAndUndo() {
  return E_NOTIMPL;
}

STDMETHODIMP TMurmoControl::TranslateAccelerator(LPMSG) {
  return S_FALSE;
}
STDMETHODIMP TMurmoControl::OnFrameWindowActivate(BOOL) {
  return S_OK;
}
STDMETHODIMP TMurmoControl::OnDocWindowActivate(BOOL) {
  return S_OK;
}
STDMETHODIMP TMurmoControl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
  return S_OK;
}
STDMETHODIMP TMurmoControl::EnableModeless(BOOL) {
  return S_OK;
}

// --- IOleControl ---

STDMETHODIMP TMurmoControl::GetControlInfo(CONTROLINFO* ControlInfo) {
  if (!ControlInfo) return E_POINTER;
  ControlInfo->cb = sizeof(CONTROLINFO);
  ControlInfo->hAccel = nullptr;
  ControlInfo->cAccel = 0;
  ControlInfo->dwFlags = 0;
  return S_OK;
}

STDMETHODIMP TMurmoControl::OnMnemonic(MSG*) {
  return E_NOTIMPL;
}
STDMETHODIMP TMurmoControl::OnAmbientPropertyChange(DISPID) {
  return S_OK;
}

STDMETHODIMP TMurmoControl::FreezeEvents(BOOL Freeze) {
  // Freezes nest, so two freezes need two unfreezes, and extra unfreezes stop at zero. While the
  // count is above zero, Raise drops every event.
  if (Freeze)
    ++FrozenEvents;
  else if (FrozenEvents > 0)
    --FrozenEvents;
  return S_OK;
}

// --- IViewObject2 ---

STDMETHODIMP TMurmoControl::Draw(DWORD Aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC DrawDC,
                                 LPCRECTL Bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                                 ULONG_PTR) {
  // Fills Bounds with TMurmo's color, starting from the button-face color when there is no TMurmo
  // or translation fails, then draws a fixed label text 8 pixels in from the top-left.
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!DrawDC || !Bounds) return E_INVALIDARG;
  int32_t Color = 0;
  if (Murmo) Murmo->GetColor(Color);
  COLORREF Rgb = GetSysColor(COLOR_BTNFACE);
  OleTranslateColor(static_cast<OLE_COLOR>(Color), nullptr, &Rgb);
  HBRUSH Brush = CreateSolidBrush(Rgb);
  RECT Area{Bounds->left, Bounds->top, Bounds->right, Bounds->bottom};
  FillRect(DrawDC, &Area, Brush);
  DeleteObject(Brush);
  SetBkMode(DrawDC, TRANSPARENT);
  TextOutA(DrawDC, Area.left + 8, Area.top + 8, "Label1", 6);
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                        LOGPALETTE** Colors) {
  // No palette is offered, hence S_FALSE with a null result.
  if (Colors) *Colors = nullptr;
  return S_FALSE;
}

STDMETHODIMP TMurmoControl::Freeze(DWORD, LONG, void*, DWORD*) {
  return E_NOTIMPL;
}
STDMETHODIMP TMurmoControl::Unfreeze(DWORD) {
  return E_NOTIMPL;
}

STDMETHODIMP TMurmoControl::SetAdvise(DWORD, DWORD Flags, IAdviseSink* NewSink) {
  // Replaces the view sink, AddRef before Release as in SetClientSite. The aspect argument is
  // ignored, and GetAdvise always reports DVASPECT_CONTENT.
  if (NewSink) NewSink->AddRef();
  ReleaseAndClear(ViewSink);
  ViewSink = NewSink;
  ViewAdviseFlags = Flags;
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetAdvise(DWORD* Aspects, DWORD* Flags, IAdviseSink** Result) {
  if (Aspects) *Aspects = DVASPECT_CONTENT;
  if (Flags) *Flags = ViewAdviseFlags;
  if (Result) {
    *Result = ViewSink;
    if (ViewSink) ViewSink->AddRef();
  }
  return S_OK;
}

STDMETHODIMP TMurmoControl::GetExtent(DWORD Aspect, LONG, DVTARGETDEVICE*, LPSIZEL Size) {
  // The index and target device are ignored; the same extent as IOleObject::GetExtent is returned.
  return GetExtent(Aspect, Size);
}

void TMurmoControl::ViewChanged() {
  // An index of -1 means the whole view changed.
  if (ViewSink) ViewSink->OnViewChange(DVASPECT_CONTENT, -1);
}

// --- Persistence: nothing of the control is kept ---

STDMETHODIMP TMurmoControl::GetClassID(CLSID* Clsid) {
  return GetUserClassID(Clsid);
}
STDMETHODIMP TMurmoControl::IsDirty() {
  // Never dirty; Load and Save only check their pointer, so a container can save and reload the
  // control without error.
  return S_FALSE;
}
STDMETHODIMP TMurmoControl::Load(LPSTREAM Stream) {
  return Stream ? S_OK : E_POINTER;
}
STDMETHODIMP TMurmoControl::Save(LPSTREAM Stream, BOOL) {
  return Stream ? S_OK : E_POINTER;
}

STDMETHODIMP TMurmoControl::GetSizeMax(ULARGE_INTEGER* Size) {
  if (!Size) return E_POINTER;
  Size->QuadPart = 0;
  return S_OK;
}

STDMETHODIMP TMurmoControl::InitNew() {
  return S_OK;
}
STDMETHODIMP TMurmoControl::Load(IPropertyBag* Bag, IErrorLog*) {
  return Bag ? S_OK : E_POINTER;
}
STDMETHODIMP TMurmoControl::Save(IPropertyBag* Bag, BOOL, BOOL) {
  return Bag ? S_OK : E_POINTER;
}

// --- IQuickActivate ---

STDMETHODIMP TMurmoControl::QuickActivate(QACONTAINER* Container, QACONTROL* Control) {
  if (!Container || !Control) return E_POINTER;
  // A container passing larger structures is accepted and one passing smaller ones is refused,
  // since all fields written here must fit.
  if (Container->cbSize < sizeof(QACONTAINER) || Control->cbSize < sizeof(QACONTROL))
    return E_INVALIDARG;
  if (Container->pClientSite) SetClientSite(Container->pClientSite);
  // The container's advise sink becomes the view sink, not an entry in the OLE advise holder.
  if (Container->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, Container->pAdviseSink);
  Control->dwMiscStatus = OLEMISC_SIMPLEFRAME | OLEMISC_ACTSLIKELABEL;
  // Opaque with a solid background, matching Draw, which fills all of Bounds.
  Control->dwViewStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
  Control->dwEventCookie = 0;
  Control->dwPropNotifyCookie = 0;
  Control->dwPointerActivationPolicy = 0;
  // The event sink is connected as in an ordinary Advise and its cookie returned. If that fails,
  // the site and view sink set above stay in place.
  if (Container->pUnkEventSink) {
    HRESULT Result = Point->Advise(Container->pUnkEventSink, &Control->dwEventCookie);
    if (FAILED(Result)) return Result;
  }
  return S_OK;
}

STDMETHODIMP TMurmoControl::SetContentExtent(LPSIZEL Size) {
  return SetExtent(DVASPECT_CONTENT, Size);
}
STDMETHODIMP TMurmoControl::GetContentExtent(LPSIZEL Size) {
  return GetExtent(DVASPECT_CONTENT, Size);
}

// --- IObjectSafety ---

namespace {

// The only option bits this control reports or accepts.
constexpr DWORD SafetyOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// Options are reported and can be set only for these interfaces; for any other, both outputs are
// zeroed and E_NOINTERFACE is returned.
bool SafeInterface(REFIID Iid) {
  return IsEqualIID(Iid, IID_IDispatch) || IsEqualIID(Iid, IID_IMurmo) ||
         IsEqualIID(Iid, IID_IPersistPropertyBag) || IsEqualIID(Iid, IID_IPersistStreamInit) ||
         IsEqualIID(Iid, IID_IUnknown);
}

}  // namespace

STDMETHODIMP TMurmoControl::GetInterfaceSafetyOptions(REFIID Iid, DWORD* Supported,
                                                      DWORD* Enabled) {
  if (!Supported || !Enabled) return E_POINTER;
  if (!SafeInterface(Iid)) {
    *Supported = *Enabled = 0;
    return E_NOINTERFACE;
  }
  *Supported = SafetyOptions;
  *Enabled = SafetyEnabled;
  return S_OK;
}

STDMETHODIMP TMurmoControl::SetInterfaceSafetyOptions(REFIID Iid, DWORD Mask, DWORD Enabled) {
  if (!SafeInterface(Iid)) return E_NOINTERFACE;
  // A mask holding any other bit is refused as a whole and changes nothing.
  if (Mask & ~SafetyOptions) return E_FAIL;
  // Only bits in Mask change: with nothing enabled, Mask = caller | data and Enabled = caller
  // leave just the caller bit set.
  SafetyEnabled = (SafetyEnabled & ~Mask) | (Enabled & Mask);
  return S_OK;
}

STDMETHODIMP TMurmoControl::InterfaceSupportsErrorInfo(REFIID Iid) {
  // Only IMurmo members set error info, matching the GUID that Fail records.
  return IsEqualIID(Iid, IID_IMurmo) ? S_OK : S_FALSE;
}

}  // namespace com
}  // namespace murmo
