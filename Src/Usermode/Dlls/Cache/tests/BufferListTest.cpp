/*
 * Exercises a bounded, ordered list of buffer headers: appending, popping the oldest, removing
 * during a walk, and its fill and furthest-end figures. Tests fill the list through small helpers
 * and walk it with visitors, whose answers tell Visit whether to go on, stop, or account for a
 * removal. Contents are then compared as a sequence of file positions, so a lost, doubled or
 * reordered entry shows up.
 */
#include "BufferList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a 100-byte header at the position. The handle is a dummy that only has to be non-null,
// and the high half of the position is fixed at 0, so positions must fit in 32 bits.
BUFFERHDR Entry(LONGLONG position, WORD locks = 0) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  BHDR_SetFile(&h, reinterpret_cast<HANDLE>(1), static_cast<DWORD>(position), 0, 100);
  h.wLockCount = locks;
  return h;
}

// Appends positions 0 to count - 1, so a second call on the same list repeats positions. The
// default lockedAt of -1 matches no index and locks nothing. A failed ASSERT leaves only this
// helper; the calling test runs on.
void AppendMany(CBufferList& list, int count, int lockedAt = -1) {
  for (int i = 0; i < count; ++i) {
    BUFFERHDR e = Entry(i, i == lockedAt ? 1 : 0);
    ASSERT_NE(list.Append(&e), nullptr) << i;
  }
}

struct Collect : CBufferVisitor {
  std::vector<LONGLONG> seen;
  LONG Visit(BUFFERHDR* e) override {
    seen.push_back(e->llPosition);
    return CACHE_S_OK;
  }
};

// Lists the positions in walk order; Collect answers CACHE_S_OK each time, so nothing cuts the
// walk short.
std::vector<LONGLONG> Positions(CBufferList& list) {
  Collect c;
  list.Visit(c);
  return c.seen;
}

// Removes the entry at a position (or every entry), answering as the cache's visitors do.
struct RemoveAt : CBufferVisitor {
  CBufferList& list;
  LONGLONG position;  // -1: every entry
  int calls = 0;
  RemoveAt(CBufferList& l, LONGLONG p) : list(l), position(p) {}
  LONG Visit(BUFFERHDR* e) override {
    ++calls;
    if (position >= 0 && e->llPosition != position) return CACHE_S_OK;
    // The slot may hold another entry or none after this call, so the answer below is chosen from
    // position and not from e.
    list.Remove(e);
    return position >= 0 ? CACHE_S_STOP : CACHE_S_REMOVED;
  }
};

TEST(BufferList, CapacityIsAtLeastTen) {
  CBufferList list(3);
  EXPECT_EQ(list.Capacity(), 10u);
  AppendMany(list, 10);
  BUFFERHDR e = Entry(10);
  EXPECT_EQ(list.Append(&e), nullptr);
  EXPECT_EQ(list.Count(), 10u);
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(BufferList, AppendStoresACopy) {
  CBufferList list(10);
  BUFFERHDR e = Entry(7);
  BUFFERHDR* stored = list.Append(&e);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, &e);
  EXPECT_EQ(stored->llPosition, 7);
  EXPECT_EQ(list.Append(nullptr), nullptr);
}

TEST(BufferList, RemoveKeepsTheOrderAndSkipsLockedEntries) {
  CBufferList list(10);
  AppendMany(list, 4, /*lockedAt=*/2);
  // RemoveAt answers CACHE_S_STOP whether or not Remove took the entry, so only the positions show
  // that the locked one stayed.
  RemoveAt locked(list, 2);
  list.Visit(locked);
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{0, 1, 2, 3}));
  RemoveAt second(list, 1);
  EXPECT_EQ(list.Visit(second), CACHE_S_STOP);
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{0, 2, 3}));
  // Has the same position as a stored entry, so a removal that matched by content instead of by
  // slot would lower the count.
  BUFFERHDR outside = Entry(0);
  EXPECT_EQ(list.Remove(&outside), 0);  // not a slot of the list: nothing happens
  EXPECT_EQ(list.Count(), 3u);
}

// Dropping the oldest entries frees the array's first slots, and later appends wrap into them.
// Removals anywhere in a wrapped list keep the order, and the freed slots take appends again.
TEST(BufferList, WrappedListKeepsItsOrderThroughRemovals) {
  CBufferList list(10);
  AppendMany(list, 10);
  BUFFERHDR out;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(list.PopFront(&out), 0);
  for (LONGLONG p = 10; p < 13; ++p) {
    BUFFERHDR e = Entry(p);
    ASSERT_NE(list.Append(&e), nullptr) << p;
  }
  EXPECT_TRUE(list.IsFull());
  // A full list reports 100, although its last index, 9 of 10, would give 90.
  EXPECT_EQ(list.FillPercent(), 100u);
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  for (LONGLONG p : {4, 11, 8}) {  // near the oldest, near the newest, in the middle
    RemoveAt one(list, p);
    EXPECT_EQ(list.Visit(one), CACHE_S_STOP) << p;
  }
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{3, 5, 6, 7, 9, 10, 12}));
  // Seven entries remain, so the last index is 6 of 10.
  EXPECT_EQ(list.FillPercent(), 60u);
  for (LONGLONG p = 13; p < 16; ++p) {
    BUFFERHDR e = Entry(p);
    ASSERT_NE(list.Append(&e), nullptr) << p;
  }
  BUFFERHDR e = Entry(16);
  EXPECT_EQ(list.Append(&e), nullptr);
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{3, 5, 6, 7, 9, 10, 12, 13, 14, 15}));
  EXPECT_EQ(list.PopFront(&out), 0);
  EXPECT_EQ(out.llPosition, 3);
  RemoveAt all(list, -1);
  list.Visit(all);
  // Ten entries less the popped one: each is visited once, across the wrap too.
  EXPECT_EQ(all.calls, 9);
  EXPECT_TRUE(list.IsEmpty());
}

// A pointer to a slot whose entry has gone names no entry, even when the slot lies inside the
// array: removing through it changes nothing.
TEST(BufferList, RemoveThroughAFreedSlotDoesNothing) {
  CBufferList list(10);
  BUFFERHDR e = Entry(50);
  BUFFERHDR* freed = list.Append(&e);
  AppendMany(list, 2);
  BUFFERHDR out;
  ASSERT_EQ(list.PopFront(&out), 0);
  list.Remove(freed);
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{0, 1}));
}

TEST(BufferList, RemovingTheOnlyEntryEmptiesTheList) {
  CBufferList list(10);
  BUFFERHDR e = Entry(5);
  // Remove needs the slot pointer that Append returns; the address of the local e would name no
  // entry.
  list.Remove(list.Append(&e));
  EXPECT_TRUE(list.IsEmpty());
  Collect c;
  EXPECT_EQ(list.Visit(c), CACHE_S_NOMORE);
  EXPECT_TRUE(c.seen.empty());
}

TEST(BufferList, PopFrontReturnsTheLockCountAndRemovesLockedEntries) {
  CBufferList list(10);
  AppendMany(list, 2, /*lockedAt=*/0);
  BUFFERHDR out;
  // Unlike Remove, PopFront takes a locked entry, and the caller learns of the lock from the
  // copied header.
  ASSERT_EQ(list.PopFront(&out), 0);
  EXPECT_EQ(out.llPosition, 0);
  EXPECT_EQ(out.wLockCount, 1);
  ASSERT_EQ(list.PopFront(&out), 0);
  EXPECT_EQ(out.llPosition, 1);
  EXPECT_EQ(list.PopFront(&out), CACHE_E_FAIL);
  // The list is empty here as well, so the null argument is reported ahead of the emptiness.
  EXPECT_EQ(list.PopFront(nullptr), CACHE_E_INVALIDARG);
}

TEST(BufferList, VisitThatRemovesEveryEntryEmptiesTheList) {
  CBufferList list(10);
  AppendMany(list, 5);
  RemoveAt all(list, -1);
  EXPECT_EQ(list.Visit(all), CACHE_S_REMOVED);
  // Five calls for five entries: removing the current one neither skips its successor nor visits
  // it twice.
  EXPECT_EQ(all.calls, 5);
  EXPECT_TRUE(list.IsEmpty());
}

TEST(BufferList, VisitStopsOnStopAndOnFailure) {
  CBufferList list(10);
  AppendMany(list, 5);
  // Gives one chosen answer at one position and CACHE_S_OK elsewhere; calls then shows how far the
  // walk got.
  struct StopAt : CBufferVisitor {
    LONGLONG at;
    LONG answer;
    int calls = 0;
    StopAt(LONGLONG a, LONG r) : at(a), answer(r) {}
    LONG Visit(BUFFERHDR* e) override {
      ++calls;
      return e->llPosition == at ? answer : CACHE_S_OK;
    }
  };
  StopAt stop(1, CACHE_S_STOP);
  EXPECT_EQ(list.Visit(stop), CACHE_S_STOP);
  // Positions 0 and 1 were visited; the stopping entry counts.
  EXPECT_EQ(stop.calls, 2);
  StopAt fail(3, CACHE_E_FAIL);
  EXPECT_EQ(list.Visit(fail), CACHE_E_FAIL);
  EXPECT_EQ(fail.calls, 4);
  // No entry has position 99, so the walk reaches the end and returns 0 rather than a stop.
  StopAt none(99, CACHE_S_STOP);
  EXPECT_EQ(list.Visit(none), 0);
  EXPECT_EQ(none.calls, 5);
}

TEST(BufferList, VisitorClaimingARemovalItDidNotMakeStillEnds) {
  CBufferList list(10);
  AppendMany(list, 3);
  // Answers CACHE_S_REMOVED while the list stays the same; a walk that waited for the count to
  // fall would never finish.
  struct Liar : CBufferVisitor {
    int calls = 0;
    LONG Visit(BUFFERHDR*) override {
      ++calls;
      return CACHE_S_REMOVED;
    }
  } liar;
  list.Visit(liar);
  EXPECT_EQ(liar.calls, 3);
  EXPECT_EQ(list.Count(), 3u);
}

// Entries are 100 bytes long. The furthest end stays out while entries go, and starts again
// once the list is empty.
TEST(BufferList, FurthestEndFollowsAppendsUntilTheListEmpties) {
  CBufferList list(10);
  AppendMany(list, 3);
  // The last entry starts at 2 and is 100 bytes long, so the end is exclusive: 2 + 100.
  EXPECT_EQ(list.FurthestEnd(), 102);
  RemoveAt last(list, 2);
  list.Visit(last);
  EXPECT_EQ(list.FurthestEnd(), 102) << "a removal leaves the bound";
  RemoveAt all(list, -1);
  list.Visit(all);
  BUFFERHDR low = Entry(0);
  list.Append(&low);
  EXPECT_EQ(list.FurthestEnd(), 100) << "an emptied list starts again";
  // Pushes the bound to 600, so the 100 expected below can only come from Clear resetting it.
  BUFFERHDR high = Entry(500);
  list.Append(&high);
  list.Clear();
  list.Append(&low);
  EXPECT_EQ(list.FurthestEnd(), 100) << "and so does a cleared one";
}

TEST(BufferList, ClearEmpties) {
  CBufferList list(10);
  AppendMany(list, 4);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.FillPercent(), 0u);
  AppendMany(list, 1);
  EXPECT_EQ(Positions(list), (std::vector<LONGLONG>{0}));
}

TEST(BufferList, FillPercentCountsTheLastIndex) {
  struct Case {
    int entries;
    DWORD percent;
  };
  // Below full, the figure is the last index over the capacity: 81 entries give 80. At 100 entries
  // it jumps from 98 to 100, and both 0 and 1 entries give 0.
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{81, 80}, Case{82, 81}, Case{99, 98}, Case{100, 100}}) {
    CBufferList list(100);
    AppendMany(list, c.entries);
    EXPECT_EQ(list.FillPercent(), c.percent) << c.entries << " entries";
  }
}

}  // namespace
