/*
 * Holds raw pointers in growable arrays, keeps a recency-ordered cache on top of them and wraps a
 * Windows timer, with one shared teardown path. Elements leave an array through GiveAway or
 * RemoveAt, which raise busy_ around the element callback; the methods that change the elements
 * refuse while it is set, so a callback cannot reshape the array under its caller. Searching and
 * sorting pass slot addresses, which the comparison functions dereference first. Release has to
 * come before Reset, because Reset drops storage and callback without handing the elements over.
 */
#include "engine/objects/objects.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/objects/helpers.h"

// --- IObject -----------------------------------------------------------------------------------

IObject::~IObject() { Finalize(); }

int IObject::Release() { return 1; }

int IObject::Reset() { return 1; }

void IObject::Delete() { delete this; }

void IObject::Finalize() {
  if (!alive_) return;
  // Cleared first, so that the calls from the base destructors return at once.
  alive_ = 0;
  Release();
  Reset();
}

int IObject::Clear() { return Release(); }

// Reset is skipped when Release refuses, so a busy array keeps its elements, storage and callback.
win::BOOL IObject::ClearAll() { return Release() && Reset() ? win::TRUE : win::FALSE; }

// --- IPtrArray ---------------------------------------------------------------------------------

IPtrArray::~IPtrArray() { Finalize(); }

int IPtrArray::Release() {
  if (busy_) return 0;
  GiveAway(0, count_);
  // The storage and its capacity stay for reuse; only the slots are emptied.
  if (data_) std::memset(data_, 0, sizeof(void*) * static_cast<size_t>(capacity_));
  count_ = 0;
  return IObject::Release();
}

int IPtrArray::Reset() {
  if (busy_) return 0;
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  // Reset follows Release, so nothing is left; a lone Reset just forgets what was there.
  count_ = 0;
  callback_ = nullptr;
  return IObject::Reset();
}

// Leaves count_ and the slots as they are, so the callback still sees the leaving elements in the
// array; the caller corrects the count afterwards. Without a callback the elements are simply
// forgotten.
void IPtrArray::GiveAway(int first, int last) {
  if (!callback_ || first >= last) return;
  busy_ = 1;
  for (int i = first; i < last; ++i) callback_(data_[i], this);
  busy_ = 0;
}

// With 5 elements, (-1, kWholeArray) becomes (0, 5) and (2, 2) is refused. A first beyond the end
// lands on the last element: (7, 9) becomes (4, 5).
bool IPtrArray::ClampRange(int* first, int* last) const {
  if (count_ <= 0) return false;
  *first = Clamp(*first, 0, count_ - 1);
  *last = Clamp(*last, 0, count_);
  return *first < *last;
}

// A request above the current count gets 16 spare slots, one at or below it is taken exactly: with
// 3 elements, 10 gives 26 slots and 2 gives 2, cutting off the third element. Returns 0 when
// refused or out of memory.
int IPtrArray::SetCapacity(int n) {
  if (busy_ || n < 0) return 0;
  if (n > count_) {
    if (n > INT_MAX - 16) return 0;
    n += 16;  // spare slots beyond what was asked
  }
  if (n == capacity_) return 1;
  void** block = nullptr;
  // A failed realloc leaves data_ valid, so the path below can still copy from it.
  if (n > capacity_) block = static_cast<void**>(std::realloc(data_, sizeof(void*) * static_cast<size_t>(n)));
  if (block) {
    data_ = block;
  } else {
    // Shrinking, or a growth that realloc could not give: a new block, the old one left intact
    // until the copy is done.
    if (n > 0) {
      block = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(n)));
      // No element has been given away yet, so a failure here leaves the array unchanged.
      if (!block) return 0;
    }
    if (n < count_) {
      GiveAway(n, count_);
      count_ = n;
    }
    if (count_ > 0) std::memcpy(block, data_, sizeof(void*) * static_cast<size_t>(count_));
    std::free(data_);
    data_ = block;
  }
  // Slots past the count are kept null.
  if (data_ && n > count_) std::memset(data_ + count_, 0, sizeof(void*) * static_cast<size_t>(n - count_));
  capacity_ = n;
  return 1;
}

// Never shrinks. Pushing onto an empty array reserves 1 and gets 17 slots, and the 18th push
// raises that to 34.
int IPtrArray::Reserve(int n) { return capacity_ < n ? SetCapacity(n) : 1; }

// Returns the new element's index, or -1. The INT_MAX test comes before count_ + 1 can overflow.
int IPtrArray::Push(void* p) {
  if (busy_ || count_ == INT_MAX || !Reserve(count_ + 1)) return -1;
  data_[count_] = p;
  return count_++;
}

// The slot is closed before the callback runs, so the callback sees the array already without the
// element, unlike in GiveAway.
int IPtrArray::RemoveAt(int i) {
  if (busy_ || i < 0 || i >= count_) return 0;
  void* element = data_[i];
  std::memmove(data_ + i, data_ + i + 1, sizeof(void*) * static_cast<size_t>(count_ - i - 1));
  --count_;
  data_[count_] = nullptr;
  if (callback_) {
    busy_ = 1;
    callback_(element, this);
    busy_ = 0;
  }
  return 1;
}

// The element callback still receives the element, so the returned pointer is usable only if that
// callback does not free it.
void* IPtrArray::TakeAt(int i) {
  void* element = GetAt(i);
  return RemoveAt(i) ? element : nullptr;
}

int IPtrArray::Swap(int i, int j) {
  if (busy_ || i < 0 || i >= count_ || j < 0 || j >= count_) return 0;
  void* t = data_[i];
  data_[i] = data_[j];
  data_[j] = t;
  return 1;
}

// The elements between the two places shift by one: in A B C D, Move(0, 2) gives C A B D. Returns
// the clamped destination, or -1.
int IPtrArray::Move(int dest, int src) {
  if (busy_ || src < 0 || src >= count_) return -1;
  if (dest == src) return dest;
  dest = Clamp(dest, 0, count_ - 1);
  void* element = data_[src];
  if (dest < src) {
    std::memmove(data_ + dest + 1, data_ + dest, sizeof(void*) * static_cast<size_t>(src - dest));
  } else if (dest > src) {
    std::memmove(data_ + src, data_ + src + 1, sizeof(void*) * static_cast<size_t>(dest - src));
  }
  data_[dest] = element;
  return dest;
}

// A result other than 0 or 1 stops the walk but returns -1, just like a full walk. busy_ is not
// raised and last is fixed beforehand, so fn must not shrink the array.
int IPtrArray::ForEach(const void* key, ForEachCallback fn, int first, int last) {
  if (busy_ || !fn || !ClampRange(&first, &last)) return -1;
  for (int i = first; i < last; ++i) {
    int r = fn(data_[i], key, this);
    if (r != 0) return r == 1 ? i : -1;
  }
  return -1;
}

int IPtrArray::Search(const void* key, SearchCallback fn, int first, int last) {
  if (busy_ || !fn || !data_ || !ClampRange(&first, &last)) return -1;
  // lfind's walk: the first element, from first on, that fn calls equal to the key.
  for (int i = first; i < last; ++i)
    if (fn(key, &data_[i]) == 0) return i;
  return -1;
}

// The range must already be sorted in the order fn uses; among equal elements the one found is
// unspecified. The index counts from the start of the array, not from first.
int IPtrArray::BinarySearch(const void* key, SearchCallback fn, int first, int last) {
  if (busy_ || !fn || !data_ || !ClampRange(&first, &last)) return -1;
  void* hit = std::bsearch(key, data_ + first, static_cast<size_t>(last - first), sizeof(void*), fn);
  return hit ? static_cast<int>(static_cast<void**>(hit) - data_) : -1;
}

// Returns -1 when busy, 0 when there is nothing to sort and 1 otherwise. qsort does not promise to
// keep equal elements in their order.
int IPtrArray::Sort(CompareCallback fn, int first, int last) {
  if (busy_) return -1;
  if (!fn || !data_ || !ClampRange(&first, &last)) return 0;
  if (last - first > 1) std::qsort(data_ + first, static_cast<size_t>(last - first), sizeof(void*), fn);
  return 1;
}

int IPtrArray::Find(const void* p) { return Search(p, IntDiffers, -1, kWholeArray); }

int IPtrArray::SortByValue(int first, int last) { return Sort(ComparePointers, first, last); }

int IPtrArray::FindSorted(const void* p) { return BinarySearch(p, ComparePointerElement, -1, kWholeArray); }

// Puts one element in place when those before it are sorted: in 2 5 9 4, index 3 moves to 1,
// giving 2 4 5 9. Equal neighbours stop it.
int IPtrArray::BubbleToFront(int i, CompareCallback fn) {
  if (busy_ || !fn || i < 1 || i >= count_) return -1;
  while (i > 0 && fn(&data_[i - 1], &data_[i]) > 0) {
    Swap(i - 1, i);
    --i;
  }
  return i;
}

int IPtrArray::BubbleToBack(int i, CompareCallback fn) {
  if (busy_ || !fn || i < 0 || i >= count_ - 1) return -1;
  while (i < count_ - 1 && fn(&data_[i], &data_[i + 1]) > 0) {
    Swap(i, i + 1);
    ++i;
  }
  return i;
}

int IPtrArray::Renumber(int first, int last) {
  if (busy_ || !ClampRange(&first, &last)) return 0;
  for (int i = first; i < last; ++i) {
    if (data_[i]) static_cast<IObject*>(data_[i])->SetId(i);
  }
  return 1;
}

int IPtrArray::CopyFrom(const IPtrArray& other) {
  if (busy_) return 0;
  // This clears the element callback too, so the copied pointers are held without one until the
  // caller sets it again.
  ClearAll();
  if (other.count_ == 0) return 1;
  if (!Reserve(other.count_)) return 0;
  std::memcpy(data_, other.data_, sizeof(void*) * static_cast<size_t>(other.count_));
  count_ = other.count_;
  return 1;
}

// --- Element callbacks -------------------------------------------------------------------------

namespace {

void* SlotValue(const void* slot) { return *static_cast<void* const*>(slot); }
intptr_t SignedValue(const void* p) { return reinterpret_cast<intptr_t>(p); }
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
int IdOf(const void* element) {
  return element ? static_cast<const IObject*>(element)->GetId() : 0x7fffffff;
}
template <typename T>
int Order(T a, T b) {
  // Compared rather than subtracted, as a difference of pointer-sized values may not fit an int.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

void DeleteObjectElement(void* element, IPtrArray*) {
  IObject* object = static_cast<IObject*>(element);
  SafeDeleteIObject(&object);
}

int IntDiffers(const void* key, const void* slot) { return key != SlotValue(slot); }

int CompareIntElement(const void* key, const void* slot) {
  return Order(SignedValue(key), SignedValue(SlotValue(slot)));
}

int ComparePointerElement(const void* key, const void* slot) { return Order(Address(key), Address(SlotValue(slot))); }

int IdDiffers(const void* key, const void* slot) {
  const void* element = SlotValue(slot);
  return !element || static_cast<const IObject*>(element)->GetId() != static_cast<int>(SignedValue(key));
}

// Uses the same order as CompareIds, so it can search an array sorted by that.
int CompareIdElement(const void* key, const void* slot) {
  return Order(static_cast<int>(SignedValue(key)), IdOf(SlotValue(slot)));
}

int CompareInts(const void* a, const void* b) { return Order(SignedValue(SlotValue(a)), SignedValue(SlotValue(b))); }

int ComparePointers(const void* a, const void* b) { return Order(Address(SlotValue(a)), Address(SlotValue(b))); }

int CompareIds(const void* a, const void* b) { return Order(IdOf(SlotValue(a)), IdOf(SlotValue(b))); }

// --- IMruList ----------------------------------------------------------------------------------

int IsSameValue(void* element, void* key, void*, IMruList*) { return element == key; }

IMruList::IMruList(int capacity) {
  if (capacity > 0) {
    limit_ = capacity;
    IPtrArray::SetCapacity(capacity);
  }
}

IMruList::~IMruList() { Finalize(); }

int IMruList::Reset() {
  if (!IPtrArray::Reset()) return 0;
  create_ = nullptr;
  match_ = IsSameValue;
  limit_ = 0;
  return 1;
}

// A limit of 0 means no limit. Only a limit below the count touches the storage, cutting off the
// tail, where the least recent entries are.
int IMruList::SetCapacity(int n) {
  if (n < 0) return 0;
  if (n > 0 && n < count_) IPtrArray::SetCapacity(n);
  limit_ = n;
  return 1;
}

// A hit moves to the front. A miss first makes room at the tail, then creates and inserts, so a
// failed creation can still have cost an old entry.
void* IMruList::Get(void* key, void* argument) {
  if (busy_) return nullptr;
  int index = -1;
  for (int i = 0; i < count_; ++i) {
    if (match_ && match_(data_[i], key, argument, this)) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    if (limit_ > 0) {
      int failures = 0;
      while (count_ >= limit_) {
        if (!RemoveAt(count_ - 1) && ++failures > 10) return nullptr;
      }
    }
    // Without a create callback the key itself becomes the element.
    void* element = key;
    if (create_ && !create_(&element, key, argument, this)) return nullptr;
    index = Push(element);
    if (index < 0) {
      // No room for it: it leaves at once, as an element that was cut off would.
      if (create_ && callback_) {
        busy_ = 1;
        callback_(element, this);
        busy_ = 0;
      }
      return nullptr;
    }
  }
  Move(0, index);
  return data_[0];
}

// --- ITimer ------------------------------------------------------------------------------------

ITimer::~ITimer() { Finalize(); }

int ITimer::Release() {
  Enable(win::FALSE);
  return IObject::Release();
}

// Leaves running_ alone; Release has to stop the timer first, while window_ is still known.
int ITimer::Reset() {
  window_ = nullptr;
  timer_id_ = 0;
  interval_ = 0;
  proc_ = nullptr;
  return IObject::Reset();
}

win::BOOL ITimer::Enable(win::BOOL on) {
  if (on) {
    if (!running_ && interval_ != 0 && ((window_ && timer_id_ != 0) || (!window_ && proc_))) {
      // The returned id is kept because a timer without a window gets its id from the system, and
      // KillTimer needs that one.
      running_ = win::SetTimer(window_, timer_id_, interval_, proc_);
    }
  } else if (running_ && win::KillTimer(window_, running_)) {
    running_ = 0;
  }
  return IsRunning();
}

void ITimer::Restart() {
  if (!running_) return;
  Enable(win::FALSE);
  Enable(win::TRUE);
}

void ITimer::SetWindow(win::HWND window) {
  if (window == window_) return;
  bool ran = running_ != 0;
  // Stopped before the change, since KillTimer needs the window the timer was set on.
  Enable(win::FALSE);
  window_ = window;
  if (ran) Enable(win::TRUE);
}

void ITimer::SetTimerId(win::UINT_PTR id) {
  if (id == timer_id_) return;
  // May change before the restart, because stopping uses running_ and not this id.
  timer_id_ = id;
  Restart();
}

void ITimer::SetInterval(win::UINT ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Restart();
}

void ITimer::SetProc(win::TIMERPROC proc) {
  if (proc == proc_) return;
  proc_ = proc;
  Restart();
}
