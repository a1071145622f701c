/*
 * Passes samples, end of stream and new segments downstream in the order they came, grouping
 * samples into batches. With a worker thread, callers append packets to m_List under m_csQueue and
 * raise the semaphore, and the thread takes them off and delivers them; without one, the same
 * Deliver runs on the caller's thread under that lock. m_hr holds the last delivery result, and
 * anything but S_OK makes later samples be released unsent until Reset or EndFlush. BeginFlush
 * must come before EndFlush, which in the threaded case waits for the thread to drop what it
 * holds.
 */
#include "DirectShow/BaseClasses/OutputQueue.h"

#include <climits>
#include <vector>

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize, BOOL bBatchExact,
                           LONG, DWORD dwPriority, bool)
    : m_pPin(pInputPin), m_pInputPin(nullptr), m_bBatchExact(bBatchExact), m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize) {
  m_pPin->AddRef();
  HRESULT hr = m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr)) {
    if (phr) *phr = hr;
    return;
  }
  if (bAuto) bQueue = m_pInputPin->ReceiveCanBlock() == S_OK;
  if (bQueue) {
    m_hSem = CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr);
    m_hThread = CreateThread(nullptr, 0, &COutputQueue::InitialThreadProc, this, 0, nullptr);
    if (!m_hSem || !m_hThread) {
      if (phr) *phr = E_OUTOFMEMORY;
      return;
    }
    SetThreadPriority(m_hThread, static_cast<int>(dwPriority));
  }
  if (phr) *phr = S_OK;
}

// The thread has to end before the semaphore is closed and the leftovers are freed, as it uses
// both. Samples still queued are released, not delivered.
COutputQueue::~COutputQueue() {
  if (m_hThread) {
    {
      CAutoLock lock(&m_csQueue);
      m_bTerminate = TRUE;
    }
    NotifyThread();
    // The thread ends as soon as it sees the request.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  if (m_hSem) CloseHandle(m_hSem);
  FreeSamples();
  if (m_pInputPin) m_pInputPin->Release();
  m_pPin->Release();
}

DWORD WINAPI COutputQueue::InitialThreadProc(LPVOID pv) { return static_cast<COutputQueue*>(pv)->ThreadProc(); }

void COutputQueue::NotifyThread() {
  if (m_hSem) ReleaseSemaphore(m_hSem, 1, nullptr);
}

// Packets are taken under the lock and delivered outside it, so that a caller queueing more
// never waits for a delivery that blocks downstream. Only this thread touches the batch then.
DWORD COutputQueue::ThreadProc() {
  for (;;) {
    // Each queued packet, the end, a flush and SendAnyway release the semaphore once.
    WaitForSingleObject(m_hSem, INFINITE);
    for (;;) {
      Packet p{};
      {
        CAutoLock lock(&m_csQueue);
        if (m_bTerminate) return 0;
        // One wake-up may drain several packets; the counts left over then wake the thread to an
        // empty list, which just ends this loop.
        if (m_List.empty()) break;
        p = m_List.front();
        m_List.pop_front();
      }
      if (m_hEventPop) SetEvent(m_hEventPop);
      Deliver(p);
    }
    // With the list empty, a part batch goes out unless exact batches were asked for. The exchange
    // reads and clears the request in one step, so one made in between is not lost.
    if (m_bSendAnyway.exchange(FALSE) || !m_bBatchExact) DeliverBatch();
    // BeginFlush sets the flag and resets the event under one lock. Taking that lock here puts
    // this Set after that Reset, so EndFlush sees it.
    if (m_bFlushing) {
      CAutoLock lock(&m_csQueue);
      FreeSamples();
      m_evFlushComplete.Set();
    }
  }
}

void COutputQueue::Deliver(const Packet& p) {
  switch (p.kind) {
    case Kind::Sample:
      if (m_bFlushing || m_hr != S_OK) {
        p.sample->Release();
        return;
      }
      m_Batch.push_back(p.sample);
      // With a batch size of 4 and six samples queued together, four go out at the fourth. The
      // other two follow once the list is empty or, with exact batches, wait for two more samples,
      // an end, a new segment or SendAnyway.
      if (static_cast<LONG>(m_Batch.size()) >= m_lBatchSize) DeliverBatch();
      return;
    case Kind::EndOfStream:
      // Samples in a part batch came before the end of the stream, so they must go first.
      DeliverBatch();
      if (!m_bFlushing) m_pPin->EndOfStream();
      return;
    case Kind::NewSegment:
      DeliverBatch();
      m_pPin->NewSegment(p.start, p.stop, p.rate);
      return;
  }
}

void COutputQueue::DeliverBatch() {
  if (m_Batch.empty()) return;
  // ReceiveMultiple needs a contiguous array, which a deque does not provide.
  std::vector<IMediaSample*> batch(m_Batch.begin(), m_Batch.end());
  m_Batch.clear();
  if (m_hr == S_OK && !m_bFlushing) {
    LONG processed = 0;
    // S_FALSE, with which an input pin refuses more data, is kept here too and stops later samples
    // just as an error does.
    m_hr = m_pInputPin->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &processed);
  }
  for (IMediaSample* s : batch) s->Release();
}

void COutputQueue::FreeSamples() {
  for (const Packet& p : m_List)
    if (p.kind == Kind::Sample) p.sample->Release();
  m_List.clear();
  for (IMediaSample* s : m_Batch) s->Release();
  m_Batch.clear();
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
  LONG processed = 0;
  return ReceiveMultiple(&pSample, 1, &processed);
}

// Takes over one reference per sample whatever the outcome: refused samples are released at once,
// although 0 is reported as processed.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (nSamplesProcessed) *nSamplesProcessed = 0;
  CAutoLock lock(&m_csQueue);
  if (m_hr != S_OK || m_bFlushing) {
    for (LONG i = 0; i < nSamples; ++i) pSamples[i]->Release();
    return m_hr != S_OK ? static_cast<HRESULT>(m_hr) : S_FALSE;
  }
  if (!IsQueued()) {
    for (LONG i = 0; i < nSamples; ++i) Deliver({Kind::Sample, pSamples[i], 0, 0, 0});
    if (!m_bBatchExact) DeliverBatch();
  } else {
    for (LONG i = 0; i < nSamples; ++i) m_List.push_back({Kind::Sample, pSamples[i], 0, 0, 0});
    // One release serves the whole array, because the thread drains the list before it waits
    // again.
    NotifyThread();
  }
  if (nSamplesProcessed) *nSamplesProcessed = nSamples;
  return m_hr;
}

void COutputQueue::EOS() {
  CAutoLock lock(&m_csQueue);
  if (IsQueued()) {
    m_List.push_back({Kind::EndOfStream, nullptr, 0, 0, 0});
    NotifyThread();
    return;
  }
  Deliver({Kind::EndOfStream, nullptr, 0, 0, 0});
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock lock(&m_csQueue);
  if (IsQueued()) {
    m_List.push_back({Kind::NewSegment, nullptr, tStart, tStop, dRate});
    NotifyThread();
    return;
  }
  Deliver({Kind::NewSegment, nullptr, tStart, tStop, dRate});
}

void COutputQueue::SendAnyway() {
  CAutoLock lock(&m_csQueue);
  if (IsQueued()) {
    m_bSendAnyway = TRUE;
    NotifyThread();
    return;
  }
  DeliverBatch();
}

// Downstream hears of the flush at once; the queue drops what it holds.
void COutputQueue::BeginFlush() {
  {
    CAutoLock lock(&m_csQueue);
    m_bFlushing = TRUE;
    m_evFlushComplete.Reset();
    if (!IsQueued()) {
      FreeSamples();
    } else {
      NotifyThread();
    }
  }
  // Makes a Receive that is blocked downstream return, which the queue's thread may need before it
  // can get round to finishing the flush.
  m_pPin->BeginFlush();
}

// The wait is made without m_csQueue, which the thread needs to free its samples and signal.
// Clearing m_hr lets delivery start afresh after an earlier refusal.
void COutputQueue::EndFlush() {
  // The queue's thread has dropped what was queued once the flush completes.
  if (IsQueued()) m_evFlushComplete.Wait();
  {
    CAutoLock lock(&m_csQueue);
    FreeSamples();
    m_bFlushing = FALSE;
    m_hr = S_OK;
  }
  m_pPin->EndFlush();
}

void COutputQueue::Reset() {
  CAutoLock lock(&m_csQueue);
  FreeSamples();
  m_hr = S_OK;
}

// TRUE means nothing is waiting; a batch being handed downstream at that moment has already left
// both containers.
BOOL COutputQueue::IsIdle() {
  CAutoLock lock(&m_csQueue);
  return m_List.empty() && m_Batch.empty();
}
