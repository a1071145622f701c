// The graph's membership and connections.
#include "DirectShow/Graph/FilterGraph.h"

#include <algorithm>
#include <set>

#include "DirectShow/BaseClasses/ListEnum.h"
#include "DirectShow/Uuids.h"
#include "Win/Strings.h"

namespace {

// Calls `visit` with every pin of a filter.
template <typename Visit>
void ForEachPin(IBaseFilter* filter, Visit visit) {
  // The pin is released after each visit, so a visitor that wants to keep it must add its own
  // reference. A filter that gives no enumerator is passed over silently.
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    visit(pin);
    pin->Release();
  }
  pins->Release();
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

// The filters fed by a filter's connected output pins.
std::set<IBaseFilter*> DownstreamOf(IBaseFilter* filter) {
  std::set<IBaseFilter*> result;
  ForEachPin(filter, [&](IPin* pin) {
    if (DirectionOf(pin) != PINDIR_OUTPUT) return;
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK) return;
    // QueryPinInfo returns pFilter with a reference, which must be given back. The set keeps bare
    // pointers, used for comparing identities only.
    PIN_INFO info{};
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
      result.insert(info.pFilter);
      info.pFilter->Release();
    }
    peer->Release();
  });
  return result;
}

}  // namespace

CFilterGraph::CFilterGraph(const char* pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CFilterGraph::~CFilterGraph() {
  // RemoveFilter refuses outside Stopped, and the loop ends only because each call takes one
  // member away. Stop must therefore come first; it leaves m_state at Stopped even when a filter
  // fails to stop.
  Stop();
  while (!m_filters.empty()) RemoveFilter(m_filters.back().filter);
  if (m_pClock) m_pClock->Release();
}

CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new CFilterGraph("Filter graph manager", pUnk, phr);
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
    return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  // IMediaControl, IMediaEventEx and IMediaPosition each derive from IDispatch, so a direct cast
  // would be ambiguous; one of them has to stand for it.
  if (riid == IID_IDispatch) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  for (const Member& m : m_filters)
    if (m.filter == pFilter) return VFW_E_DUPLICATE_NAME;
  // A name already taken gets a number, as the graph manager does.
  std::u16string name = pName ? pName : u"";
  HRESULT result = S_OK;
  auto taken = [&](const std::u16string& n) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.name == n; });
  };
  // With "Tee" and "Tee 1" in the graph, a new "Tee" tries "Tee 1", finds it taken and settles on
  // "Tee 2". The number is put after the name as passed, not after the last attempt. The result is
  // then a success code other than S_OK, so callers must test it with SUCCEEDED.
  if (taken(name)) {
    result = HResultFrom(0x0004022Du);  // VFW_S_DUPLICATE_NAME
    for (int i = 1; taken(name); ++i) name = (pName ? pName : u"") + std::u16string(u" ") + WinStrings::Widen(std::to_string(i));
  }
  // The filter learns its final name here. Joining comes before the reference and the list entry,
  // so a filter that refuses leaves the membership as it was.
  const HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this)), name.c_str());
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  // A clock set earlier must also reach filters added later; SetSyncSource only serves those
  // already in the list.
  if (m_pClock) pFilter->SetSyncSource(m_pClock);
  m_filters.push_back({pFilter, name});
  return result;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  CAutoLock lock(&m_lock);
  auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.filter == pFilter; });
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // Its connections go with it, on both sides.
  ForEachPin(pFilter, [](IPin* pin) {
    // Each Disconnect is called on one pin only, so the peer gets its own call, made while this
    // pin can still name it through ConnectedTo.
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) == S_OK) {
      peer->Disconnect();
      peer->Release();
    }
    pin->Disconnect();
  });
  // The filter may outlive its membership when others hold it, so the clock and the graph are
  // taken from it first. The release comes last, as it may destroy the filter.
  pFilter->SetSyncSource(nullptr);
  pFilter->JoinFilterGraph(nullptr, nullptr);
  m_filters.erase(it);
  pFilter->Release();
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  CAutoLock lock(&m_lock);
  std::vector<IBaseFilter*> filters;
  for (const Member& m : m_filters) filters.push_back(m.filter);
  *ppEnum = new CListEnum<IEnumFilters, IBaseFilter>(std::move(filters));
  return S_OK;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  CAutoLock lock(&m_lock);
  // Exact comparison with the stored name, which for a duplicate is the numbered one, not the one
  // passed to AddFilter.
  for (const Member& m : m_filters)
    if (m.name == pName) return GetInterface(m.filter, reinterpret_cast<void**>(ppFilter));
  *ppFilter = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  // No media type is proposed. Both type failures become VFW_E_CANNOT_CONNECT; any other result
  // passes unchanged.
  const HRESULT hr = ConnectDirect(ppinOut, ppinIn, nullptr);
  return hr == VFW_E_NO_ACCEPTABLE_TYPES || hr == VFW_E_TYPE_NOT_ACCEPTED ? VFW_E_CANNOT_CONNECT : hr;
}

STDMETHODIMP CFilterGraph::Reconnect(IPin*) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_lock);
  // Only this pin is disconnected here; its peer needs a call of its own.
  return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::Render(IPin*) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }
STDMETHODIMP CFilterGraph::Abort() { return S_OK; }
STDMETHODIMP CFilterGraph::ShouldOperationContinue() { return S_OK; }

// Each round places the first waiting filter whose downstream filters are all placed. For source,
// transform, renderer added in that order, the rounds pick the renderer, then the transform, then
// the source. The pointers are not counted, so the list is good only while m_lock keeps the
// membership still.
std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
  std::vector<IBaseFilter*> order;
  std::set<IBaseFilter*> placed;
  std::vector<std::pair<IBaseFilter*, std::set<IBaseFilter*>>> waiting;
  for (const Member& m : m_filters) waiting.push_back({m.filter, DownstreamOf(m.filter)});
  while (!waiting.empty()) {
    auto ready = std::find_if(waiting.begin(), waiting.end(), [&](const auto& w) {
      return std::all_of(w.second.begin(), w.second.end(), [&](IBaseFilter* d) { return placed.count(d) != 0; });
    });
    if (ready == waiting.end()) ready = waiting.begin();  // a loop: take the rest in order
    order.push_back(ready->first);
    placed.insert(ready->first);
    waiting.erase(ready);
  }
  return order;
}

int CFilterGraph::CountRenderers() {
  int renderers = 0;
  for (const Member& m : m_filters) {
    int inputs = 0, outputs = 0;
    // Pins count whether connected or not. A filter with two inputs and no outputs adds one, a
    // filter without pins adds nothing.
    ForEachPin(m.filter, [&](IPin* pin) { (DirectionOf(pin) == PINDIR_OUTPUT ? outputs : inputs)++; });
    if (inputs > 0 && outputs == 0) ++renderers;
  }
  return renderers;
}

STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}
STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = CLSID_FilterGraph;
  return S_OK;
}
