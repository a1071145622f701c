// COutputQueue: delivers an output pin's samples and stream notifications to the connected
// input pin, through a thread of its own when the input pin may block in Receive (or when
// asked to), else directly on the caller's thread. Every sample handed to it is released by it
// once delivered or discarded.
#pragma once

#include <deque>

#include "DirectShow/BaseClasses/WxUtil.h"
#include "DirectShow/StrmIf.h"

class COutputQueue {
 public:
  // bAuto: a thread exactly when the input pin's ReceiveCanBlock says S_OK (bQueue is then
  // ignored). lBatchSize samples go together; bBatchExact holds a part batch until it fills.
  // lListSize only sizes the list, as a cache.
  COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = 1, DWORD dwPriority = THREAD_PRIORITY_NORMAL,
               bool bFlushingOpt = false);
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  void BeginFlush();
  void EndFlush();
  void EOS();
  void SendAnyway();
  void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // The result of the last delivery: once one failed, further samples are discarded with it.
  HRESULT Receive(IMediaSample* pSample);
  HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed);
  void Reset();
  BOOL IsIdle();
  BOOL IsQueued() const { return m_hThread != nullptr; }
  void SetPopEvent(HANDLE hEvent) { m_hEventPop = hEvent; }

 private:
  enum class Kind { Sample, EndOfStream, NewSegment };
  struct Packet {
    Kind kind;
    IMediaSample* sample;
    REFERENCE_TIME start, stop;
    double rate;
  };

  static DWORD WINAPI InitialThreadProc(LPVOID pv);
  DWORD ThreadProc();
  // Delivers the batch on hand: on the queue's thread, or on the caller's under m_csQueue.
  void DeliverBatch();
  void FreeSamples();
  void Deliver(const Packet& p);
  void NotifyThread();

  IPin* m_pPin;                    // counted
  IMemInputPin* m_pInputPin;       // counted
  const BOOL m_bBatchExact;
  const LONG m_lBatchSize;
  std::deque<Packet> m_List;       // queued packets
  std::deque<IMediaSample*> m_Batch;
  HANDLE m_hSem = nullptr;         // one count per packet queued, one for the end
  CAMEvent m_evFlushComplete{TRUE};
  HANDLE m_hThread = nullptr;
  HANDLE m_hEventPop = nullptr;
  CCritSec m_csQueue;
  std::atomic<HRESULT> m_hr{S_OK};
  std::atomic<BOOL> m_bFlushing{FALSE};
  std::atomic<BOOL> m_bTerminate{FALSE};
  std::atomic<BOOL> m_bSendAnyway{FALSE};
};
