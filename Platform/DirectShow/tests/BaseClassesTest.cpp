// The class library's pieces on their own: the memory allocator's commit rules and waits, the
// media sample's times and flags, and the media type helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "DirectShow/BaseClasses/Allocator.h"
#include "DirectShow/Uuids.h"
#include "User/WinBase.h"

namespace {

// Checks CMemAllocator and the samples it hands out through their COM interfaces, then CMediaType
// and its helper functions. An Allocator on the test's stack owns one reference: the constructor
// takes it on the new object and the destructor gives it back. The allocator tests build on one
// order of calls, Set, Commit, GetBuffer, Release and Decommit, and step out of it to see the
// error codes. Two of them take the only sample first, so that a second thread has to block in
// GetBuffer.
struct Allocator {
  Allocator() {
    HRESULT hr = S_OK;
    auto* made = new CMemAllocator("test", nullptr, &hr);
    made->NonDelegatingAddRef();
    a = made;
  }
  ~Allocator() { a->Release(); }
  HRESULT Set(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix}, actual{};
    const HRESULT hr = a->SetProperties(&request, &actual);
    granted = actual;
    return hr;
  }
  IMemAllocator* a;
  ALLOCATOR_PROPERTIES granted{};
};

TEST(MemAllocator, CommitRulesAndAlignment) {
  Allocator m;
  IMediaSample* sample = nullptr;
  EXPECT_EQ(m.a->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(m.a->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(m.Set(2, 100, 3), VFW_E_BADALIGN);
  ASSERT_EQ(m.Set(2, 100, 16, 8), S_OK);
  // 8 bytes of prefix and 100 of buffer make 108, which rounds up to 112, the next multiple of 16;
  // less the prefix, 104 remain.
  EXPECT_EQ(m.granted.cbBuffer, 104);  // prefix and buffer together fill whole alignment units
  ASSERT_EQ(m.a->Commit(), S_OK);
  EXPECT_EQ(m.Set(3, 100), VFW_E_ALREADY_COMMITTED);

  IMediaSample* first = nullptr;
  IMediaSample* second = nullptr;
  ASSERT_EQ(m.a->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(m.a->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  first->GetPointer(&data);
  // The alignment applies to the start of the prefix, so the data itself begins 8 bytes past a
  // multiple of 16.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data - 8) % 16, 0u);
  EXPECT_EQ(first->GetSize(), 104);
  // Both samples are out, so without AM_GBF_NOWAIT this call would block the test's own thread.
  EXPECT_EQ(m.a->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  // Decommitted with samples out: new requests fail, the samples stay usable until released.
  ASSERT_EQ(m.a->Decommit(), S_OK);
  EXPECT_EQ(m.a->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  std::memset(data, 0xAB, 104);
  // Decommit alone does not make way for new properties: they are refused until both samples have
  // come back.
  EXPECT_EQ(m.Set(1, 10), VFW_E_BUFFERS_OUTSTANDING);
  first->Release();
  second->Release();
  EXPECT_EQ(m.Set(1, 10), S_OK);
}

TEST(MemAllocator, DecommitWakesAWaitingGetBuffer) {
  Allocator m;
  ASSERT_EQ(m.Set(1, 64), S_OK);
  ASSERT_EQ(m.a->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(m.a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  struct Waiter {
    IMemAllocator* allocator;
    // S_FALSE marks a call that has not returned yet. The field is atomic because the test reads
    // it while the thread may be writing it.
    std::atomic<HRESULT> result{S_FALSE};
  } waiter{m.a};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Waiter*>(p);
        IMediaSample* sample = nullptr;
        w->result = w->allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (sample) sample->Release();
        return 0;
      },
      &waiter, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  Sleep(50);
  EXPECT_EQ(waiter.result.load(), S_FALSE);  // still waiting for the one sample
  ASSERT_EQ(m.a->Decommit(), S_OK);
  // The thread uses the waiter on this stack, so it has to end before the function does.
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(waiter.result.load(), VFW_E_NOT_COMMITTED);
  CloseHandle(thread);
  held->Release();
}

TEST(MemAllocator, AReleasedSampleWakesAWaiterAndComesBackCleared) {
  Allocator m;
  ASSERT_EQ(m.Set(1, 64), S_OK);
  ASSERT_EQ(m.a->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(m.a->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 5, stop = 9;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(10);

  struct Waiter {
    IMemAllocator* allocator;
    IMediaSample* got = nullptr;
  } waiter{m.a};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Waiter*>(p);
        w->allocator->GetBuffer(&w->got, nullptr, nullptr, 0);
        return 0;
      },
      &waiter, 0, nullptr);
  // Gives the thread time to enter GetBuffer, so that the release below finds a waiter to wake.
  Sleep(20);
  sample->Release();
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // got needs no atomic: it is read only after the wait has seen the thread end.
  ASSERT_EQ(waiter.got, sample);  // the same sample, without its old properties
  EXPECT_EQ(waiter.got->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(waiter.got->IsSyncPoint(), S_FALSE);
  waiter.got->Release();
  m.a->Decommit();
}

TEST(MediaSample, TimesFlagsAndLength) {
  Allocator m;
  ASSERT_EQ(m.Set(1, 32), S_OK);
  ASSERT_EQ(m.a->Commit(), S_OK);
  IMediaSample* s = nullptr;
  ASSERT_EQ(m.a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 0, stop = 0;
  REFERENCE_TIME t0 = 100, t1 = 200;
  // A start without a stop reads back with a stop one unit later, 100 giving 101, under a success
  // code of its own.
  EXPECT_EQ(s->SetTime(&t0, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(stop, 101);
  EXPECT_EQ(s->SetTime(&t0, &t1), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 200);
  EXPECT_EQ(s->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  LONGLONG m0 = 7, m1 = 9, g0 = 0, g1 = 0;
  EXPECT_EQ(s->GetMediaTime(&g0, &g1), VFW_E_MEDIA_TIME_NOT_SET);
  s->SetMediaTime(&m0, &m1);
  EXPECT_EQ(s->GetMediaTime(&g0, &g1), S_OK);
  EXPECT_EQ(g1, 9);

  // The limit is the buffer size of 32 bytes; a length equal to it is still accepted.
  EXPECT_EQ(s->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(32), S_OK);
  for (BOOL on : {TRUE, FALSE}) {
    s->SetPreroll(on);
    s->SetDiscontinuity(on);
    EXPECT_EQ(s->IsPreroll(), on ? S_OK : S_FALSE);
    EXPECT_EQ(s->IsDiscontinuity(), on ? S_OK : S_FALSE);
  }

  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
  CMediaType video(&MEDIATYPE_Video);
  EXPECT_EQ(s->SetMediaType(&video), S_OK);
  // GetMediaType hands out an allocated copy, which the caller frees with DeleteMediaType.
  ASSERT_EQ(s->GetMediaType(&type), S_OK);
  EXPECT_EQ(type->majortype, MEDIATYPE_Video);
  DeleteMediaType(type);
  s->Release();
  m.a->Decommit();
}

TEST(MediaType, CopiesOwnTheirFormatAndPartialTypesMatch) {
  CMediaType a(&MEDIATYPE_Video);
  a.SetSubtype(&MEDIASUBTYPE_MJPG);
  a.SetFormatType(&FORMAT_VideoInfo);
  const BYTE format[] = {1, 2, 3, 4};
  ASSERT_TRUE(a.SetFormat(format, sizeof(format)));
  CMediaType b(a);
  EXPECT_TRUE(a == b);
  EXPECT_NE(a.Format(), b.Format());
  // Had the two types shared one format block, this write would change both and they would still
  // compare equal.
  b.Format()[0] = 9;
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a.IsPartiallySpecified());

  CMediaType partial(&MEDIATYPE_Video);
  EXPECT_TRUE(partial.IsPartiallySpecified());
  // Fields left unset in the partial type act as wildcards, so here the major type decides alone;
  // once a subtype is set, it has to agree too.
  EXPECT_TRUE(a.MatchesPartial(&partial));
  partial.SetSubtype(&MEDIASUBTYPE_YUY2);
  EXPECT_FALSE(a.MatchesPartial(&partial));

  // A sample size of zero stands for samples of varying size.
  a.SetSampleSize(0);
  EXPECT_FALSE(a.IsFixedSize());
  EXPECT_EQ(a.GetSampleSize(), 0u);
  AM_MEDIA_TYPE* copy = CreateMediaType(&a);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->cbFormat, 4u);
  EXPECT_EQ(copy->pbFormat[3], 4);
  DeleteMediaType(copy);
}

}  // namespace
