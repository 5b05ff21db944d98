/*
 * Checks the object base class, the pointer array, the most-recently-used list built on it and the
 * timer through what they return and what their callbacks record. Callbacks are plain functions
 * without a context of their own, so they write to file-level variables such as g_calls, g_left
 * and g_probe, which a test clears just before the step it measures. The array tests mostly store
 * small numbers dressed up as pointers, since the array moves elements about without looking into
 * them. The timer tests run on a simulated clock that moves only while Wait steps it, which makes
 * exact arrival times predictable.
 */
#include "engine/objects/objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/objects/helpers.h"
#include "platform/kernel/time.h"
#include "tests/support/display_fixture.h"

namespace {

std::vector<std::string> g_calls;

// Two levels below the root, each recording its slots; Middle can be told to refuse.
class Middle : public IObject {
 public:
  ~Middle() override {
    // Finalize has to run here, while the object still counts as a Middle: once the base
    // destructor is reached, virtual calls no longer find these overrides.
    Finalize();
    g_calls.push_back("~Middle");
  }
  int Release() override {
    g_calls.push_back("Middle::Release");
    // Zero means refused. IObject::Release is then not reached, and ClearAll must stop before
    // Reset.
    if (refuse_release) return 0;
    return IObject::Release();
  }
  int Reset() override {
    g_calls.push_back("Middle::Reset");
    return IObject::Reset();
  }
  bool refuse_release = false;
};

class Leaf : public Middle {
 public:
  ~Leaf() override {
    // For a Leaf this call comes first and reaches the Leaf slots. The call in ~Middle then finds
    // the work done, which is why each slot shows up once in the log.
    Finalize();
    g_calls.push_back("~Leaf");
  }
  int Release() override {
    g_calls.push_back("Leaf::Release");
    return Middle::Release();
  }
  int Reset() override {
    g_calls.push_back("Leaf::Reset");
    return Middle::Reset();
  }
};

TEST(IObjectTest, TeardownRunsTheMostDerivedSlotsOnceBeforeTheDestructors) {
  g_calls.clear();
  IObject* object = new Leaf;
  EXPECT_EQ(object->GetId(), 0);
  EXPECT_EQ(object->SetId(7), object);
  object->Delete();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Leaf::Release", "Middle::Release", "Leaf::Reset", "Middle::Reset",
                                               "~Leaf", "~Middle"}));

  // An explicit Finalize leaves nothing for the destructors to do.
  g_calls.clear();
  {
    Leaf leaf;
    leaf.Finalize();
    EXPECT_FALSE(leaf.IsAlive());
    // Drops the four entries made by the explicit Finalize, so whatever is logged after the block
    // comes from the destructors alone.
    g_calls.clear();
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"~Leaf", "~Middle"}));
}

TEST(IObjectTest, ClearAllResetsOnlyAfterASuccessfulRelease) {
  Leaf leaf;
  g_calls.clear();
  EXPECT_TRUE(leaf.ClearAll());
  // Release and Reset, each logged by Leaf and by Middle, make four.
  EXPECT_EQ(g_calls.size(), 4u);

  leaf.refuse_release = true;
  g_calls.clear();
  EXPECT_FALSE(leaf.ClearAll());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Leaf::Release", "Middle::Release"}));
  EXPECT_EQ(leaf.Clear(), 0);
  leaf.refuse_release = false;
  EXPECT_EQ(leaf.Clear(), 1);
}

// Turns a number into a pointer that is only compared and stored, never dereferenced.
void* P(uintptr_t value) { return reinterpret_cast<void*>(value); }

std::vector<uintptr_t> Contents(const IPtrArray& a) {
  std::vector<uintptr_t> out;
  for (int i = 0; i < a.GetCount(); ++i) out.push_back(reinterpret_cast<uintptr_t>(a.GetAt(i)));
  return out;
}

void Fill(IPtrArray* a, std::vector<uintptr_t> values) {
  for (uintptr_t v : values) a->Push(P(v));
}

std::vector<uintptr_t> g_left;
// Notes only the address, in the order of the calls, so a test can check which elements left and
// in what sequence. It frees nothing.
void RecordLeaving(void* element, IPtrArray*) { g_left.push_back(reinterpret_cast<uintptr_t>(element)); }

TEST(IPtrArrayTest, CapacityGrowsWithSpareSlotsAndShrinkingHandsOffTheRest) {
  IPtrArray a;
  EXPECT_EQ(a.GetCapacity(), 0);
  // A request above the count gets 16 spare slots on top: 5 + 16 = 21. A later request that
  // already fits, such as 10, changes nothing.
  EXPECT_EQ(a.SetCapacity(5), 1);
  EXPECT_EQ(a.GetCapacity(), 21);
  EXPECT_EQ(a.Reserve(10), 1);  // enough room already
  EXPECT_EQ(a.GetCapacity(), 21);

  IPtrArray b;
  b.SetElementCallback(RecordLeaving);
  Fill(&b, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  EXPECT_EQ(b.GetCapacity(), 17);  // the first Push grows an empty array to 0 + 17
  EXPECT_EQ(b.SetCapacity(10), 1);  // not above the count: exactly 10 slots
  EXPECT_EQ(b.GetCapacity(), 10);
  EXPECT_EQ(b.Push(P(20)), 10);  // full: count + 17
  EXPECT_EQ(b.GetCapacity(), 27);
  // Takes the 20 out again to get back to ten elements. The removal calls the callback too, so
  // g_left is cleared only afterwards.
  b.RemoveAt(10);
  g_left.clear();
  EXPECT_EQ(b.SetCapacity(3), 1);
  EXPECT_EQ(b.GetCapacity(), 3);
  // The cut-off elements, indexes 3 to 9, are handed over front to back.
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(Contents(b), (std::vector<uintptr_t>{10, 11, 12}));

  IPtrArray c;
  c.SetCapacity(10);
  // The first element is a null pointer, yet it counts and is kept like the others. Ten elements
  // fit the 10 + 16 = 26 slots, so filling causes no growth.
  Fill(&c, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(c.GetCapacity(), 26);
  c.SetElementCallback(RecordLeaving);
  g_left.clear();
  EXPECT_EQ(c.SetCapacity(3), 1);
  EXPECT_EQ(c.GetCapacity(), 3);
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Contents(c), (std::vector<uintptr_t>{0, 1, 2}));
  // A negative size is refused and leaves the three elements alone.
  EXPECT_EQ(b.SetCapacity(-1), 0);
  EXPECT_EQ(b.GetCount(), 3);
}

TEST(IPtrArrayTest, ElementsLeaveThroughTheCallbackByRemoveTakeAndRelease) {
  IPtrArray a;
  a.SetElementCallback(RecordLeaving);
  Fill(&a, {1, 2, 3, 4});
  g_left.clear();
  EXPECT_EQ(a.RemoveAt(1), 1);
  // The removal before left three elements, so index 3 is now just past the end.
  EXPECT_EQ(a.RemoveAt(3), 0);
  EXPECT_EQ(a.RemoveAt(-1), 0);
  // Taking returns the element but also passes it to the callback, so g_left gets the 1 after the
  // removed 2.
  EXPECT_EQ(a.TakeAt(0), P(1));
  EXPECT_EQ(a.TakeAt(5), nullptr);
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{2, 1}));
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{3, 4}));
  // GetSlot gives the address of the slot, not the element, and null for an index at or past the
  // count, here 2.
  EXPECT_EQ(a.GetSlot(2), nullptr);
  EXPECT_EQ(*a.GetSlot(1), P(4));

  g_left.clear();
  EXPECT_EQ(a.Release(), 1);
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{3, 4}));
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(a.GetAt(0), nullptr);
  EXPECT_GT(a.GetCapacity(), 0);  // Release keeps the storage, Reset frees it
  EXPECT_EQ(a.Reset(), 1);
  EXPECT_EQ(a.GetCapacity(), 0);
  // The callback is forgotten by Reset.
  a.Push(P(9));
  g_left.clear();
  a.RemoveAt(0);
  EXPECT_TRUE(g_left.empty());
}

// A plain type outside the IObject family, for the typed deleter. The total is static because it
// must outlive the records, so a test sets it to zero first.
struct Record {
  static int destroyed;
  ~Record() { ++destroyed; }
};
int Record::destroyed = 0;

class Counted : public IObject {
 public:
  static int destroyed;
  ~Counted() override {
    Finalize();
    ++destroyed;
  }
};
int Counted::destroyed = 0;

TEST(IPtrArrayTest, DestroyingAnOwningArrayFreesEveryElementOnce) {
  Record::destroyed = 0;
  auto* records = new IPtrArray;
  records->SetElementCallback(DeleteElement<Record>);
  // Forty elements force the storage to grow at 0, 17 and 34 elements, to 17, 34 and 51 slots, so
  // the pointers must survive each move. RemoveAt then frees one and Delete the other 39.
  for (int i = 0; i < 40; ++i) records->Push(new Record);
  records->RemoveAt(5);
  EXPECT_EQ(Record::destroyed, 1);
  records->Delete();
  EXPECT_EQ(Record::destroyed, 40);

  Counted::destroyed = 0;
  {
    IPtrArray objects;
    objects.SetElementCallback(DeleteObjectElement);
    // The array keeps void pointers and the callback turns them back into IObject pointers.
    // Converting to IObject* before storing makes both conversions use the same type.
    objects.Push(static_cast<IObject*>(new Counted));
    objects.Push(nullptr);  // a null element is ignored by the callback
    objects.Push(static_cast<IObject*>(new Counted));
  }
  EXPECT_EQ(Counted::destroyed, 2);
}

// An element callback that tries every changing or scanning operation on its own array.
struct BusyProbe {
  // Answers in the order of the calls in ProbeWhileBusy; the test compares them by position, so
  // both lists must change together.
  std::vector<int> results;
  bool busy_seen = false;
};
BusyProbe g_probe;

// Accepts whatever it is given, so a ForEach that really ran would return index 0. An answer of -1
// therefore proves it was refused.
int AnyMatch(void*, const void*, IPtrArray*) { return 1; }

void ProbeWhileBusy(void* element, IPtrArray* a) {
  g_probe.busy_seen = a->IsBusy();
  IPtrArray other;
  // The elements of a braced list are evaluated left to right, which fixes the order of these
  // calls. The last two only read and are expected to work even while the array is busy.
  g_probe.results = {a->Push(P(99)),
                     a->RemoveAt(0),
                     a->Swap(0, 1),
                     a->Move(1, 0),
                     a->SetCapacity(100),
                     a->Search(element, IntDiffers, -1, IPtrArray::kWholeArray),
                     a->BinarySearch(element, CompareIntElement, -1, IPtrArray::kWholeArray),
                     a->Sort(CompareInts, -1, IPtrArray::kWholeArray),
                     a->Find(element),
                     a->ForEach(nullptr, AnyMatch, -1, IPtrArray::kWholeArray),
                     a->BubbleToFront(1, CompareInts),
                     a->BubbleToBack(0, CompareInts),
                     a->Renumber(-1, IPtrArray::kWholeArray),
                     a->CopyFrom(other),
                     a->Release(),
                     a->Reset(),
                     a->GetCount(),
                     a->GetAt(0) != nullptr};
}

TEST(IPtrArrayTest, EveryChangeIsRefusedWhileAnElementCallbackRuns) {
  IPtrArray a;
  a.SetElementCallback(ProbeWhileBusy);
  Fill(&a, {1, 2, 3});
  ASSERT_EQ(a.RemoveAt(2), 1);
  EXPECT_TRUE(g_probe.busy_seen);
  // Calls that answer with an index refuse with -1 and plain success flags with 0; Sort uses -1
  // here, unlike its 0 for an empty range. The final 2 and 1 show that the element has already
  // left the array when its callback runs.
  EXPECT_EQ(g_probe.results, (std::vector<int>{-1, 0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 2, 1}));
  EXPECT_FALSE(a.IsBusy());
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{1, 2}));
  // Afterwards the array takes changes again.
  EXPECT_EQ(a.Push(P(4)), 2);
  EXPECT_EQ(a.Swap(0, 2), 1);
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{4, 2, 1}));
}

TEST(IPtrArrayTest, MoveShiftsTheElementsBetween) {
  struct Case {
    int dest, src, result;
    std::vector<uintptr_t> after;
  };
  // dest is the index at which the element ends up, counted after it has left its old place.
  // Moving index 1 to 3 takes out the 1, shifts 2 and 3 down by one and gives 0, 2, 3, 1, 4. A
  // negative dest becomes 0, whereas a bad source is refused.
  const Case cases[] = {
      {10, 2, 4, {0, 1, 3, 4, 2}},  // dest clamped to the last index
      {0, 7, -1, {0, 1, 2, 3, 4}},  // no such source
      {0, 4, 0, {4, 0, 1, 2, 3}},
      {-3, 1, 0, {1, 0, 2, 3, 4}},
      {3, 1, 3, {0, 2, 3, 1, 4}},
      {2, 2, 2, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    IPtrArray a;
    Fill(&a, {0, 1, 2, 3, 4});
    EXPECT_EQ(a.Move(c.dest, c.src), c.result) << c.dest << "," << c.src;
    EXPECT_EQ(Contents(a), c.after) << c.dest << "," << c.src;
  }
}

TEST(IPtrArrayTest, BubbleStepsWalkUntilTheOrderHolds) {
  IPtrArray a;
  Fill(&a, {5, 1, 2});
  // The 5 trades places with 1 and then with 2, and the answer is the index where it stops.
  EXPECT_EQ(a.BubbleToBack(0, CompareInts), 2);
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{1, 2, 5}));
  EXPECT_EQ(a.BubbleToBack(2, CompareInts), -1);  // the last element has nowhere to go
  EXPECT_EQ(a.BubbleToBack(0, nullptr), -1);
  EXPECT_EQ(a.BubbleToFront(0, CompareInts), -1);
  EXPECT_EQ(a.BubbleToFront(3, CompareInts), -1);
  a.Swap(0, 2);  // (5, 2, 1)
  // Only the chosen element walks: 1 passes 2 and then 5, which keep their own order, so the
  // result 1, 5, 2 is not fully sorted.
  EXPECT_EQ(a.BubbleToFront(2, CompareInts), 0);
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{1, 5, 2}));
  EXPECT_EQ(a.BubbleToFront(1, CompareInts), 1);  // already in order: stays
}

TEST(IPtrArrayTest, IdsSortNullsLastAndAreFoundByKey) {
  // These live on the stack, so the array must not own them; it is given no element callback and
  // frees nothing.
  Counted one, three;
  one.SetId(1);
  three.SetId(3);
  IPtrArray a;
  a.Push(static_cast<IObject*>(&three));
  a.Push(nullptr);
  a.Push(static_cast<IObject*>(&one));
  // Returns the index, 2, after passing the null element at 1 without trouble.
  EXPECT_EQ(a.Search(IntKey(1), IdDiffers, -1, IPtrArray::kWholeArray), 2);
  EXPECT_EQ(a.Search(IntKey(2), IdDiffers, -1, IPtrArray::kWholeArray), -1);
  EXPECT_EQ(a.Sort(CompareIds, -1, IPtrArray::kWholeArray), 1);
  EXPECT_EQ(a.GetAt(0), static_cast<IObject*>(&one));
  EXPECT_EQ(a.GetAt(1), static_cast<IObject*>(&three));
  EXPECT_EQ(a.GetAt(2), nullptr);
  EXPECT_EQ(a.BinarySearch(IntKey(3), CompareIdElement, -1, IPtrArray::kWholeArray), 1);
  // A null element ranks as the largest int, which puts it last in the sort and makes this key
  // find it at index 2.
  EXPECT_EQ(a.BinarySearch(IntKey(0x7fffffff), CompareIdElement, -1, IPtrArray::kWholeArray), 2);
  EXPECT_EQ(a.BinarySearch(IntKey(2), CompareIdElement, -1, IPtrArray::kWholeArray), -1);
  // Renumber skips the null element.
  EXPECT_EQ(a.Renumber(-1, IPtrArray::kWholeArray), 1);
  EXPECT_EQ(one.GetId(), 0);
  EXPECT_EQ(three.GetId(), 1);
}

// Addresses that differ only above bit 31, and one with the top bit set: a 32-bit or signed
// comparison mixes them up.
TEST(IPtrArrayTest, PointersSortAndMatchAsWholeUnsignedAddresses) {
  // Sets the highest bit of an address, bit 63 where pointers have 8 bytes.
  const uintptr_t top = uintptr_t{1} << (sizeof(void*) * 8 - 1);
  // The shift binds tighter than the |, so the third entry is 0x100000010. Its low 32 bits equal
  // those of 0x10 and of top + 0x10, so a shortened comparison would find the wrong index.
  const std::vector<uintptr_t> addresses = {top + 0x10, 0x10, uintptr_t{0x1} << 32 | 0x10, 0x20, top};
  IPtrArray a;
  Fill(&a, addresses);
  EXPECT_EQ(a.Find(P(0x10)), 1);
  EXPECT_EQ(a.Find(P(uintptr_t{0x1} << 32 | 0x10)), 2);
  EXPECT_EQ(a.Find(P(top)), 4);
  EXPECT_EQ(a.Find(P(0x30)), -1);
  EXPECT_EQ(a.SortByValue(-1, IPtrArray::kWholeArray), 1);
  // With signed comparison the two addresses holding the top bit would count as negative and come
  // first.
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{0x10, 0x20, uintptr_t{0x1} << 32 | 0x10, top, top + 0x10}));
  for (uintptr_t address : addresses) {
    // FindSorted relies on the order SortByValue has just made; on the unsorted array its answer
    // would mean nothing.
    int i = a.FindSorted(P(address));
    ASSERT_GE(i, 0) << std::hex << address;
    EXPECT_EQ(a.GetAt(i), P(address));
  }
  EXPECT_EQ(a.FindSorted(P(0x1f)), -1);
  // Values, in contrast, sort as signed numbers.
  IPtrArray values;
  // As an address -2 is close to the largest value and would sort last; CompareInts reads it as a
  // number, so it comes first.
  Fill(&values, {3, static_cast<uintptr_t>(-2), 1});
  values.Sort(CompareInts, -1, IPtrArray::kWholeArray);
  EXPECT_EQ(Contents(values), (std::vector<uintptr_t>{static_cast<uintptr_t>(-2), 1, 3}));
  EXPECT_EQ(values.BinarySearch(IntKey(-2), CompareIntElement, -1, IPtrArray::kWholeArray), 0);
}

// The three answers steer ForEach: 0 goes on, 1 ends the walk with the current index, and 2 ends
// it with -1. The key is compared before the 7 is looked at.
int StopAt(void* element, const void* key, IPtrArray*) {
  if (element == key) return 1;
  return reinterpret_cast<uintptr_t>(element) == 7 ? 2 : 0;
}

TEST(IPtrArrayTest, RangesAreClampedAndEmptyOnesRefused) {
  IPtrArray a;
  EXPECT_EQ(a.Sort(CompareInts, -1, IPtrArray::kWholeArray), 0);
  EXPECT_EQ(a.Search(P(1), IntDiffers, -1, IPtrArray::kWholeArray), -1);
  EXPECT_EQ(a.Renumber(-1, IPtrArray::kWholeArray), 0);
  Fill(&a, {4, 3, 7, 2, 1});
  // The bounds -5 and 99 shrink to 0 and 5, and the 3 is found at index 1.
  EXPECT_EQ(a.ForEach(P(3), StopAt, -5, 99), 1);
  EXPECT_EQ(a.ForEach(P(2), StopAt, -5, 99), -1);  // 7 answers 2 before 2 is reached
  // Starting at index 3 skips the 7. The answer is still counted from the front of the array, not
  // from the start of the range.
  EXPECT_EQ(a.ForEach(P(2), StopAt, 3, 99), 3);
  EXPECT_EQ(a.ForEach(P(9), StopAt, 3, 99), -1);
  EXPECT_EQ(a.ForEach(P(4), nullptr, -1, 99), -1);
  EXPECT_EQ(a.Search(P(4), IntDiffers, 1, 5), -1);  // outside the range
  EXPECT_EQ(a.Search(P(1), IntDiffers, 2, 2), -1);  // an empty range
  EXPECT_EQ(a.Sort(CompareInts, 3, 3), 0);
  EXPECT_EQ(a.Sort(nullptr, -1, 99), 0);
  EXPECT_EQ(a.Sort(CompareInts, 4, 99), 1);  // one element: nothing to do
  // The end is exclusive: indexes 1 to 3 hold 3, 7, 2 and become 2, 3, 7, while the 4 in front and
  // the 1 behind stay.
  EXPECT_EQ(a.Sort(CompareInts, 1, 4), 1);
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{4, 2, 3, 7, 1}));
}

TEST(IPtrArrayTest, CopyFromHandsOffTheOldElementsAndSharesTheNew) {
  IPtrArray source;
  Fill(&source, {5, 6, 7});
  IPtrArray a;
  a.SetElementCallback(RecordLeaving);
  Fill(&a, {1, 2});
  g_left.clear();
  // The old elements must be released before the reset, since the reset forgets the callback that
  // should see them. Afterwards both arrays hold the same pointers.
  EXPECT_EQ(a.CopyFrom(source), 1);
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(Contents(a), Contents(source));
  g_left.clear();
  a.RemoveAt(0);  // the callback went with ClearAll
  EXPECT_TRUE(g_left.empty());
  IPtrArray empty;
  // Copying from an empty array succeeds and leaves the target empty.
  EXPECT_EQ(a.CopyFrom(empty), 1);
  EXPECT_EQ(a.GetCount(), 0);
}

TEST(IPtrArrayTest, QueueAndStackEndsArePeekedAndPopped) {
  IPtrArray a;
  a.SetElementCallback(RecordLeaving);
  EXPECT_EQ(QueuePeek(a), nullptr);
  EXPECT_EQ(StackPop(a), nullptr);
  Fill(&a, {1, 2, 3});
  EXPECT_EQ(QueuePeek(a), P(1));
  EXPECT_EQ(StackPeek(a), P(3));
  g_left.clear();
  EXPECT_EQ(QueuePop(a), P(1));
  EXPECT_EQ(StackPop(a), P(3));
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{1, 3}));  // the callback still sees what is taken
  EXPECT_EQ(Contents(a), (std::vector<uintptr_t>{2}));
}

// --- IMruList ----------------------------------------------------------------------------------

int g_made = 0;
// Returns 1 with the new entry in *out, or 0 for failure. Only successes are counted, so g_made
// tells a hit from a miss.
int MakeDoubled(void** out, void* key, void*, IMruList*) {
  if (reinterpret_cast<uintptr_t>(key) == 0) return 0;
  ++g_made;
  *out = P(reinterpret_cast<uintptr_t>(key) * 2);
  return 1;
}
// Nonzero means the entry belongs to the key: 6 matches key 3.
int MatchesDoubled(void* element, void* key, void*, IMruList*) {
  return reinterpret_cast<uintptr_t>(element) == reinterpret_cast<uintptr_t>(key) * 2;
}

TEST(IMruListTest, TheLeastRecentEntryLeavesWhenTheListIsFull) {
  IMruList list(2);
  EXPECT_EQ(list.GetLimit(), 2);
  // The limit of 2 gets the array's usual 16 spare slots.
  EXPECT_EQ(list.GetCapacity(), 18);
  list.SetElementCallback(RecordLeaving);
  g_left.clear();
  // Without a create callback the key itself becomes the entry, placed at the front. The third key
  // pushes 0xa, by then the last, off the end.
  EXPECT_EQ(list.Get(P(0xa), nullptr), P(0xa));
  EXPECT_EQ(list.Get(P(0xb), nullptr), P(0xb));
  EXPECT_EQ(list.Get(P(0xc), nullptr), P(0xc));
  EXPECT_EQ(Contents(list), (std::vector<uintptr_t>{0xc, 0xb}));
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{0xa}));
  // A hit comes to the front and nothing leaves.
  EXPECT_EQ(list.Get(P(0xb), nullptr), P(0xb));
  EXPECT_EQ(Contents(list), (std::vector<uintptr_t>{0xb, 0xc}));
  EXPECT_EQ(g_left.size(), 1u);

  // Lowering the limit cuts the least recent entries; growing it cuts nothing.
  IMruList unlimited;
  unlimited.SetElementCallback(RecordLeaving);
  for (uintptr_t k = 1; k <= 5; ++k) unlimited.Get(P(k), nullptr);
  EXPECT_EQ(Contents(unlimited), (std::vector<uintptr_t>{5, 4, 3, 2, 1}));
  g_left.clear();
  EXPECT_EQ(unlimited.SetCapacity(-1), 0);
  // For this list the capacity is also the limit on entries. Of 5, 4, 3, 2, 1 the first two stay
  // and the rest leave front to back.
  EXPECT_EQ(unlimited.SetCapacity(2), 1);
  EXPECT_EQ(g_left, (std::vector<uintptr_t>{3, 2, 1}));
  EXPECT_EQ(unlimited.SetCapacity(9), 1);
  EXPECT_EQ(unlimited.GetCount(), 2);
}

TEST(IMruListTest, CreateAndMatchCallbacksMakeAndFindEntries) {
  IMruList list;
  list.SetCreateCallback(MakeDoubled)->SetMatchCallback(MatchesDoubled);
  g_made = 0;
  EXPECT_EQ(list.Get(P(3), nullptr), P(6));
  EXPECT_EQ(list.Get(P(4), nullptr), P(8));
  EXPECT_EQ(list.Get(P(3), nullptr), P(6));
  // The second request for 3 was a hit, so only two entries were made; it also moved the 6 back in
  // front of the 8.
  EXPECT_EQ(g_made, 2);
  EXPECT_EQ(list.Get(P(0), nullptr), nullptr);  // the create callback failed
  EXPECT_EQ(Contents(list), (std::vector<uintptr_t>{6, 8}));
  // Reset brings back the plain list: the key itself, matched by value.
  list.Release();
  EXPECT_EQ(list.Reset(), 1);
  EXPECT_EQ(list.Get(P(3), nullptr), P(3));
  EXPECT_EQ(g_made, 2);
}

// The cast down holds because this callback is only ever set on an IMruList. The result is 1 if
// Get returned something and 0 if it was refused.
void GetWhileBusy(void*, IPtrArray* a) { g_probe.results = {static_cast<IMruList*>(a)->Get(P(1), nullptr) != nullptr}; }

TEST(IMruListTest, GetIsRefusedFromAnElementCallback) {
  IMruList list(1);
  list.SetElementCallback(GetWhileBusy);
  list.Get(P(1), nullptr);
  g_probe.results.clear();
  EXPECT_EQ(list.Get(P(2), nullptr), P(2));  // 1 leaves; its callback's Get is refused
  EXPECT_EQ(g_probe.results, (std::vector<int>{0}));
  EXPECT_EQ(Contents(list), (std::vector<uintptr_t>{2}));
}

// --- ITimer ------------------------------------------------------------------------------------

class ITimerTest : public testing_support::DisplayFixture {
 protected:
  bool SetUpDisplay() override { return false; }
  void SetUp() override {
    DisplayFixture::SetUp();
    // The backend clock counts microseconds and timeGetTime milliseconds, so each test starts at
    // time 1000 and can name absolute arrival times.
    backend_->SetClock(1000 * 1000);
    g_fired.clear();
  }
  // WM_TIMER messages that arrive within ms, with the time each arrived.
  std::vector<std::pair<win::UINT_PTR, win::DWORD>> Wait(int ms) {
    std::vector<std::pair<win::UINT_PTR, win::DWORD>> seen;
    const win::DWORD end = win::timeGetTime() + ms;
    // Steps one millisecond at a time and empties the queue after each step, so the recorded time
    // is the arrival time. A message due exactly at the end is still collected.
    while (win::timeGetTime() < end) {
      backend_->AdvanceClock(1000);
      win::MSG m;
      while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
        if (m.message == win::WM_TIMER) seen.emplace_back(m.wParam, win::timeGetTime());
        // Dispatching is what calls a timer's procedure; without it Fired would never run.
        win::DispatchMessageA(&m);
      }
    }
    return seen;
  }
  static std::vector<win::UINT_PTR> g_fired;
  static void Fired(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD) { g_fired.push_back(id); }
};
std::vector<win::UINT_PTR> ITimerTest::g_fired;

TEST_F(ITimerTest, StartsOnlyWhenComplete) {
  ITimer timer;
  EXPECT_FALSE(timer.Enable(win::TRUE));
  timer.SetWindow(window_);
  timer.SetInterval(100);
  EXPECT_FALSE(timer.Enable(win::TRUE));  // a window timer needs an id
  timer.SetTimerId(5);
  EXPECT_FALSE(timer.IsRunning());  // settings alone start nothing
  EXPECT_TRUE(timer.Enable(win::TRUE));
  EXPECT_EQ(timer.GetRunningId(), 5u);
  auto seen = Wait(250);
  // Started at 1000 with an interval of 100; a third message would be due at 1300, after the wait
  // ends at 1250.
  EXPECT_EQ(seen, (std::vector<std::pair<win::UINT_PTR, win::DWORD>>{{5, 1100}, {5, 1200}}));
  EXPECT_FALSE(timer.Enable(win::FALSE));
  EXPECT_TRUE(Wait(300).empty());

  ITimer none;
  none.SetInterval(10);
  EXPECT_FALSE(none.Enable(win::TRUE));  // neither a window nor a procedure
}

TEST_F(ITimerTest, ChangedSettingsRestartARunningTimer) {
  ITimer timer;
  timer.SetWindow(window_);
  timer.SetTimerId(3);
  timer.SetInterval(100);
  ASSERT_TRUE(timer.Enable(win::TRUE));
  Wait(50);
  timer.SetInterval(40);  // counted again from now
  auto seen = Wait(100);
  // The change came at 1050, so messages are due at 1090 and 1130. The old schedule would have
  // given 1100.
  EXPECT_EQ(seen, (std::vector<std::pair<win::UINT_PTR, win::DWORD>>{{3, 1090}, {3, 1130}}));
  timer.SetTimerId(4);
  EXPECT_EQ(timer.GetRunningId(), 4u);
  seen = Wait(50);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 4u);  // the old id is gone

  // Without a window the timer needs a procedure: it stops, and comes back as a thread timer.
  timer.SetWindow(nullptr);
  EXPECT_FALSE(timer.IsRunning());
  timer.SetProc(Fired);
  EXPECT_FALSE(timer.IsRunning());  // SetProc restarts only what runs
  ASSERT_TRUE(timer.Enable(win::TRUE));
  // For a timer without a window the system picks the id, so it has to be read back instead of
  // assumed. At 40 ms it fires twice within the 85 ms wait.
  const win::UINT_PTR id = timer.GetRunningId();
  Wait(85);
  EXPECT_EQ(g_fired, (std::vector<win::UINT_PTR>{id, id}));
}

TEST_F(ITimerTest, DeletingTheTimerStopsIt) {
  auto* timer = new ITimer;
  timer->SetWindow(window_);
  timer->SetTimerId(8);
  timer->SetInterval(20);
  ASSERT_TRUE(timer->Enable(win::TRUE));
  EXPECT_EQ(Wait(25).size(), 1u);
  ITimer* holder = timer;
  SafeDeleteIObject(&holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_TRUE(Wait(100).empty());
  // KillTimer fails when no such timer exists, which shows that the system timer itself is gone
  // and not merely silent.
  EXPECT_FALSE(win::KillTimer(window_, 8));
}

}  // namespace
