// The streaming interfaces of filters, pins, allocators, samples and clocks, with their real
// identifiers and slot order, and the structures and result codes they carry.
#pragma once

#include "Com/OleAuto.h"

// Signed, so differences between two times can be negative.
typedef LONGLONG REFERENCE_TIME;
// Seconds as floating point, used by IMediaPosition; REFERENCE_TIME counts whole 100-ns units
// instead. Mixing the two compiles silently and is wrong by a factor of ten million.
typedef double REFTIME;
// Handles carried as plain integers; the clock casts them back to HANDLE before looking them up.
typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;

inline constexpr REFERENCE_TIME UNITS = 10000000;  // 100-ns units per second
// The same 100-ns units per millisecond: 40 ms is 400000.
inline constexpr REFERENCE_TIME MILLISECONDS = 10000;

// {56A868xx-0AD4-11CE-B03A-0020AF0BA770}: the first family of streaming identifiers.
constexpr GUID QuartzGuid(DWORD data1) { return {data1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}; }

// Only the first field varies within the family, so this is
// {56A86891-0AD4-11CE-B03A-0020AF0BA770}.
inline constexpr IID IID_IPin = QuartzGuid(0x56A86891);
inline constexpr IID IID_IEnumPins = QuartzGuid(0x56A86892);
inline constexpr IID IID_IEnumFilters = QuartzGuid(0x56A86893);
inline constexpr IID IID_IBaseFilter = QuartzGuid(0x56A86895);
inline constexpr IID IID_IReferenceClock = QuartzGuid(0x56A86897);
inline constexpr IID IID_IMediaFilter = QuartzGuid(0x56A86899);
inline constexpr IID IID_IMediaSample = QuartzGuid(0x56A8689A);
inline constexpr IID IID_IMemAllocator = QuartzGuid(0x56A8689C);
inline constexpr IID IID_IMemInputPin = QuartzGuid(0x56A8689D);
inline constexpr IID IID_IFilterGraph = QuartzGuid(0x56A8689F);
inline constexpr IID IID_IMediaEventSink = QuartzGuid(0x56A868A2);
inline constexpr IID IID_IQualityControl = QuartzGuid(0x56A868A5);
inline constexpr IID IID_IGraphBuilder = QuartzGuid(0x56A868A9);
// This identifier and the next lie outside that family and are spelled out in full.
inline constexpr IID IID_IEnumMediaTypes = {0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};

// ---------------------------------------------------------------------------------------------
// Structures
// ---------------------------------------------------------------------------------------------

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Meaningful when bFixedSizeSamples is set.
  ULONG lSampleSize;
  // Says which structure pbFormat points to, so check it, and cbFormat as well, before casting the
  // block.
  GUID formattype;
  // An owned reference when not null. A plain structure copy would share both this pointer and the
  // format block, so a real copy needs an AddRef and a block of its own.
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // task memory, owned by the structure
};
// Holds with 4-byte pointers: three GUIDs take 48 bytes and the six other fields 24. With 8-byte
// pointers the size would be 88, so this also pins the build to the 32-bit layout.
static_assert(sizeof(AM_MEDIA_TYPE) == 72);

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// The values rise with activity, and a filter passes through Paused on its way between Stopped and
// Running.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Counted in WCHARs with the terminating null, so a name has at most 127 characters.
inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// Declared ahead because the two information structures below hold pointers to these interfaces
// before they are defined.
struct IBaseFilter;
struct IFilterGraph;

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference for the caller
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // with a reference for the caller
};

// Used both as a request and as an answer: SetProperties takes the wish and reports what was
// really granted, which may differ.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
// Passed by value to IQualityControl::Notify, so the receiver works on its own copy.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
// The flags are single bits and may be combined: this one with AM_GBF_NOWAIT gives 6.
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4

// ---------------------------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------------------------

#define VFW_S_NO_MORE_ITEMS HResultFrom(0x00040103u)
// The VFW_S_ codes have the top bit clear, so SUCCEEDED accepts them. Code that cares about an
// unfinished state change has to compare with this value explicitly.
#define VFW_S_STATE_INTERMEDIATE HResultFrom(0x00040237u)
#define VFW_S_CANT_CUE HResultFrom(0x00040268u)
// From here on the top bit is set and FAILED is true. Both groups use facility 4, the
// interface-specific one, where a code has meaning only together with the interface that returned
// it.
#define VFW_E_INVALIDMEDIATYPE HResultFrom(0x80040200u)
#define VFW_E_NO_ALLOCATOR HResultFrom(0x8004020Au)
#define VFW_E_NOT_CONNECTED HResultFrom(0x80040209u)
#define VFW_E_ALREADY_CONNECTED HResultFrom(0x80040204u)
#define VFW_E_TYPE_NOT_ACCEPTED HResultFrom(0x8004022Au)
#define VFW_E_NO_ACCEPTABLE_TYPES HResultFrom(0x80040207u)
#define VFW_E_INVALID_DIRECTION HResultFrom(0x80040208u)
#define VFW_E_NOT_COMMITTED HResultFrom(0x80040211u)
#define VFW_E_SIZENOTSET HResultFrom(0x80040212u)
#define VFW_E_BUFFERS_OUTSTANDING HResultFrom(0x80040215u)
#define VFW_E_NOT_STOPPED HResultFrom(0x80040224u)
// The graph's WaitForCompletion returns this unless the graph is running.
#define VFW_E_WRONG_STATE HResultFrom(0x80040227u)
#define VFW_E_RUNTIME_ERROR HResultFrom(0x8004020Bu)
#define VFW_E_SAMPLE_TIME_NOT_SET HResultFrom(0x80040249u)
#define VFW_E_MEDIA_TIME_NOT_SET HResultFrom(0x80040251u)
#define VFW_E_ENUM_OUT_OF_SYNC HResultFrom(0x80040203u)
#define VFW_E_NOT_FOUND HResultFrom(0x80040216u)
#define VFW_E_DUPLICATE_NAME HResultFrom(0x8004020Cu)
#define VFW_E_NO_CLOCK HResultFrom(0x80040213u)
#define VFW_E_NOT_IN_GRAPH HResultFrom(0x8004025Fu)
#define VFW_E_CIRCULAR_GRAPH HResultFrom(0x80040256u)
#define VFW_E_CANNOT_CONNECT HResultFrom(0x80040217u)

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------

struct IEnumMediaTypes;

// The order of the methods is the binary contract: after the three slots of IUnknown, Connect is
// the fourth. Adding, removing or moving a method here shifts the slots after it and breaks
// callers built against the real interface.
struct IPin : public IUnknown {
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
  // The string is task memory that the caller frees.
  STDMETHOD(QueryId)(LPWSTR* Id) PURE;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
  STDMETHOD(EndOfStream)() PURE;
  // Flushing comes in pairs: between this call and EndFlush the pin rejects data, so a missing
  // EndFlush would leave the stream stopped.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;
};

struct IEnumPins : public IUnknown {
  // Each pin handed out carries a reference that the caller releases. Fewer items than asked for
  // gives S_FALSE, which SUCCEEDED accepts, so loops should compare with S_OK.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;
};

struct IEnumMediaTypes : public IUnknown {
  // Hands out allocated structures, not interfaces: the caller frees the format block, releases
  // pUnk and then frees the structure itself.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;
};

struct IEnumFilters : public IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cFilters) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;
};

struct IReferenceClock : public IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
  // Sets the event once the clock reaches base + stream time.
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                        DWORD_PTR* pdwAdviseCookie) PURE;
  // Releases the semaphore once per period from the start time on.
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                            DWORD_PTR* pdwAdviseCookie) PURE;
  // Takes cookies from either kind of advise. A periodic advise goes on until it is cancelled
  // here.
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;
};

// Deriving from IPersist puts GetClassID in the fourth slot, so Stop is the fifth.
struct IMediaFilter : public IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  // tStart is the clock time at which stream time is zero: with tStart 1000 and the clock at 1500,
  // the stream time is 500.
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;
};

// Its methods follow the six of IMediaFilter, so a filter can be used through a pointer to either
// interface.
struct IBaseFilter : public IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
  // A null graph tells the filter that it is leaving. The filter keeps the graph pointer without a
  // reference, since the graph holds references to its filters and a cycle would keep both alive.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;
};

struct IFilterGraph : public IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  // Joins exactly these two pins, whereas IGraphBuilder::Connect may put other filters between
  // them.
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Reconnect)(IPin* ppin) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;
};

struct IGraphBuilder : public IFilterGraph {
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
  STDMETHOD(Render)(IPin* ppinOut) PURE;
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
  STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
  STDMETHOD(Abort)() PURE;
  STDMETHOD(ShouldOperationContinue)() PURE;
};

struct IMediaSample : public IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
  // Returns the size itself and not an HRESULT, hence the macro with an explicit return type;
  // GetActualDataLength does the same.
  STDMETHOD_(LONG, GetSize)() PURE;
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  // The answer is S_OK for yes and S_FALSE for no. Both are success codes, so test for S_OK;
  // IsPreroll and IsDiscontinuity work alike.
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG length) PURE;
  // Gives S_FALSE and a null type when the format has not changed since the previous sample, so
  // success alone does not mean there is a type to read.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
};

struct IMemAllocator : public IUnknown {
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
  // Buffers can be had only between Commit and Decommit, and the properties have to be settled
  // before this call.
  STDMETHOD(Commit)() PURE;
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) PURE;
  // Called by a sample on its last Release; users of a sample release it and do not call this
  // themselves.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;
};

struct IMemInputPin : public IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
  // Tells the input pin which allocator was finally chosen, which need not be the one it offered
  // through GetAllocator.
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Receive)(IMediaSample* pSample) PURE;
  // nSamplesProcessed reports how many samples were accepted, which can be fewer than nSamples.
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;
};

struct IQualityControl : public IUnknown {
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* piqc) PURE;
};

// CFilterGraph implements this; its Notify puts the events into the queue that GetEvent reads.
struct IMediaEventSink : public IUnknown {
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;
};

// Seeking capabilities and time formats.
#define AM_SEEKING_CanSeekAbsolute 0x1
// Capability bits are combined in one DWORD and tested with a mask, as HasCapability does.
#define AM_SEEKING_CanSeekForwards 0x2
#define AM_SEEKING_CanSeekBackwards 0x4
#define AM_SEEKING_CanGetCurrentPos 0x8
#define AM_SEEKING_CanGetStopPos 0x10
#define AM_SEEKING_CanGetDuration 0x20
#define AM_SEEKING_NoPositioning 0x0
// Has the same value as AM_SEEKING_CanSeekAbsolute but belongs to the flag arguments of
// SetPositions, not to the capabilities.
#define AM_SEEKING_AbsolutePositioning 0x1
// Separates the positioning mode from other flags in the same word: 0x5 masked with this leaves
// 0x1, absolute positioning.
#define AM_SEEKING_PositioningBitsMask 0x3

// Positions are in the current time format. In the graph that is media time, so they are 100-ns
// units there.
struct IMediaSeeking : public IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) PURE;
  // Each position has its own flags, so one can be moved while the other is left alone with
  // AM_SEEKING_NoPositioning.
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double* pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;
};

LUMO_INTERFACE_ID(IPin, IID_IPin);
LUMO_INTERFACE_ID(IEnumPins, IID_IEnumPins);
LUMO_INTERFACE_ID(IEnumMediaTypes, IID_IEnumMediaTypes);
LUMO_INTERFACE_ID(IEnumFilters, IID_IEnumFilters);
LUMO_INTERFACE_ID(IReferenceClock, IID_IReferenceClock);
LUMO_INTERFACE_ID(IMediaFilter, IID_IMediaFilter);
LUMO_INTERFACE_ID(IBaseFilter, IID_IBaseFilter);
LUMO_INTERFACE_ID(IFilterGraph, IID_IFilterGraph);
LUMO_INTERFACE_ID(IGraphBuilder, IID_IGraphBuilder);
LUMO_INTERFACE_ID(IMediaSample, IID_IMediaSample);
LUMO_INTERFACE_ID(IMemAllocator, IID_IMemAllocator);
LUMO_INTERFACE_ID(IMemInputPin, IID_IMemInputPin);
LUMO_INTERFACE_ID(IQualityControl, IID_IQualityControl);
LUMO_INTERFACE_ID(IMediaEventSink, IID_IMediaEventSink);
LUMO_INTERFACE_ID(IMediaSeeking, IID_IMediaSeeking);
