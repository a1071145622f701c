// An enumerator over a fixed list of interface pointers (filters, monikers...): each one is
// held for the enumerator's life and handed out with a reference of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <vector>

#include "DirectShow/BaseClasses/ComBase.h"

template <class IEnum, class Item>
class CListEnum final : public IEnum {
 public:
  // Takes a reference to each item on top of the caller's own, which the destructor gives back.
  // The items must not be null.
  explicit CListEnum(std::vector<Item*> items, size_t position = 0) : m_items(std::move(items)), m_position(position) {
    for (Item* item : m_items) item->AddRef();
  }
  ~CListEnum() {
    for (Item* item : m_items) item->Release();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == InterfaceId<IEnum>::Id) return GetInterface(static_cast<IEnum*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --m_cRef;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  // A short result still hands out references: with 3 items and position 2, Next(2) gives one
  // item, sets fetched to 1 and returns S_FALSE.
  STDMETHODIMP Next(ULONG count, Item** items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_position < m_items.size()) {
      items[n] = m_items[m_position++];
      items[n++]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Judged before the position moves. With 3 items and position 2, Skip(1) lands on 3 with S_OK;
    // Skip(5) compares 7 with 3, stops at 3 and returns S_FALSE.
    const bool within = m_position + count <= m_items.size();
    m_position = std::min(m_items.size(), m_position + count);
    return within ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnum** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new CListEnum(m_items, m_position);
    return S_OK;
  }

 private:
  std::vector<Item*> m_items;
  size_t m_position;
  // Starts at 1, the reference of whoever created the enumerator, so Clone hands out its copy
  // without an AddRef.
  std::atomic<LONG> m_cRef{1};
};
