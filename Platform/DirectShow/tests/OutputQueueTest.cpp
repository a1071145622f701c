// COutputQueue: its own thread only when the input pin may block, delivery in order with the
// end of the stream, every sample released, and flushing.
#include <gtest/gtest.h>

#include <atomic>

#include "DirectShow/BaseClasses/Allocator.h"
#include "DirectShow/BaseClasses/OutputQueue.h"
#include "Testing/RecordingSink.h"

namespace {

using LumoTesting::RecordingSink;

class OutputQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator("test", nullptr, &hr);
    allocator->NonDelegatingAddRef();
    allocator_ = allocator;
    ALLOCATOR_PROPERTIES request{8, 16, 1, 0}, actual{};
    ASSERT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
    sink_ = new RecordingSink();
    sink_->AddRef();
    sink_->SetScheduled(false);
    ASSERT_EQ(sink_->Pause(), S_OK);  // streaming, so that Receive takes samples
  }
  void TearDown() override {
    sink_->Stop();
    sink_->Release();
    allocator_->Decommit();
    EXPECT_EQ(static_cast<CMemAllocator*>(allocator_)->Outstanding(), 0);  // the queue released every sample
    allocator_->Release();
  }
  // A sample stamped with its number, with the reference the queue takes over.
  IMediaSample* Sample(REFERENCE_TIME n) {
    IMediaSample* s = nullptr;
    EXPECT_EQ(allocator_->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME stop = n + 1;
    s->SetTime(&n, &stop);
    s->SetActualDataLength(4);
    return s;
  }

  IMemAllocator* allocator_ = nullptr;
  RecordingSink* sink_ = nullptr;
};

TEST_F(OutputQueue, ABlockingInputGetsAThreadAndTheCallerDoesNotWait) {
  CAMEvent release(TRUE);
  std::atomic<DWORD> deliveringThread{0};
  sink_->OnReceive([&] {
    deliveringThread = GetCurrentThreadId();
    release.Wait(5000);
  });
  HRESULT hr = E_FAIL;
  auto queue = std::make_unique<COutputQueue>(sink_->InputPin(), &hr, TRUE, FALSE, 1, FALSE, 10);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(queue->IsQueued());
  for (int n = 0; n < 3; ++n) EXPECT_EQ(queue->Receive(Sample(n)), S_OK);
  queue->EOS();
  EXPECT_TRUE(sink_->Samples().empty());  // all held behind the blocked first delivery
  release.Set();
  for (int i = 0; i < 500 && sink_->EndOfStreams() == 0; ++i) Sleep(1);
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(samples[n].start, n);
  EXPECT_EQ(sink_->EndOfStreams(), 1);
  EXPECT_NE(deliveringThread.load(), GetCurrentThreadId());
}

TEST_F(OutputQueue, ANonBlockingInputIsServedOnTheCallersThread) {
  sink_->SetReceiveCanBlock(false);
  std::atomic<DWORD> deliveringThread{0};
  sink_->OnReceive([&] { deliveringThread = GetCurrentThreadId(); });
  HRESULT hr = E_FAIL;
  COutputQueue queue(sink_->InputPin(), &hr, TRUE, TRUE, 1, FALSE, 10);
  ASSERT_EQ(hr, S_OK);
  EXPECT_FALSE(queue.IsQueued());
  EXPECT_EQ(queue.Receive(Sample(7)), S_OK);
  ASSERT_EQ(sink_->Samples().size(), 1u);  // delivered before Receive returned
  EXPECT_EQ(deliveringThread.load(), GetCurrentThreadId());
  queue.EOS();
  EXPECT_EQ(sink_->EndOfStreams(), 1);

  // A failed delivery is kept: later samples are dropped with it until a flush.
  sink_->Stop();
  EXPECT_EQ(queue.Receive(Sample(8)), VFW_E_WRONG_STATE);
  EXPECT_EQ(queue.Receive(Sample(9)), VFW_E_WRONG_STATE);
  sink_->Pause();
  queue.BeginFlush();
  queue.EndFlush();
  EXPECT_EQ(sink_->Flushes(), 1);
  EXPECT_EQ(queue.Receive(Sample(10)), S_OK);
  EXPECT_EQ(sink_->Samples().size(), 2u);
}

TEST_F(OutputQueue, AFlushDropsWhatIsQueued) {
  CAMEvent release(TRUE);
  sink_->OnReceive([&] { release.Wait(5000); });
  HRESULT hr = E_FAIL;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 1, FALSE, 10);
  ASSERT_TRUE(queue.IsQueued());
  for (int n = 0; n < 4; ++n) queue.Receive(Sample(n));
  Sleep(10);
  queue.BeginFlush();  // the sink's pin now refuses; the queue drops the rest
  release.Set();
  queue.EndFlush();
  EXPECT_EQ(sink_->Flushes(), 1);
  EXPECT_LE(sink_->Samples().size(), 1u);  // at most the one already inside Receive
  EXPECT_TRUE(queue.IsIdle());
}

}  // namespace
