// The object library the battle screen is built on: the root class IObject with its two-step
// teardown, the pointer array IPtrArray with element callbacks and a busy guard, the
// most-recently-used list IMruList and the window-timer object ITimer.
//
// Teardown: every destructor of a class derived from IObject calls Finalize() first. While a
// destructor runs, C++ makes its own class's virtual functions current, so the most derived
// class's Release and Reset run exactly once, at the start of destruction, and the bases'
// destructors find the object finalized already.
#pragma once

#include <cstdint>

#include "platform/user/user.h"
#include "platform/win/types.h"

class IObject {
 public:
  IObject() = default;
  virtual ~IObject();
  IObject(const IObject&) = delete;
  IObject& operator=(const IObject&) = delete;

  // Frees what the object holds; the object stays usable. 1, or 0 when refused.
  virtual int Release();
  // Restores the constructed settings. 1, or 0 when refused.
  virtual int Reset();
  // Destroys and frees an object made with new (SafeDeleteIObject accepts an empty holder).
  virtual void Delete();

  void Finalize();
  int Clear();
  win::BOOL ClearAll();
  IObject* SetId(int id) {
    id_ = id;
    return this;
  }
  int GetId() const { return id_; }
  bool IsAlive() const { return alive_ != 0; }

 protected:
  int id_ = 0;
  int alive_ = 1;
};

class IPtrArray;

// Given every element that leaves the array (Release, a shrinking SetCapacity, RemoveAt).
using ElementCallback = void (*)(void* element, IPtrArray* array);
// ForEach: nonzero stops the walk; 1 reports the index.
using ForEachCallback = int (*)(void* element, const void* key, IPtrArray* array);
// Search and BinarySearch: the key as given and the address of an element's slot (lfind, bsearch).
using SearchCallback = int (*)(const void* key, const void* slot);
// Sort and the bubble steps: the addresses of two slots (qsort).
using CompareCallback = int (*)(const void* a, const void* b);

// Elements are pointer-sized; the array owns them only through its element callback. Ranges are
// half-open (first, last); the whole array is (-1, kWholeArray).
class IPtrArray : public IObject {
 public:
  static constexpr int kWholeArray = 0x7fffffff;

  IPtrArray() = default;
  ~IPtrArray() override;

  int Release() override;
  int Reset() override;

  IPtrArray* SetElementCallback(ElementCallback callback) {
    callback_ = callback;
    return this;
  }
  bool IsBusy() const { return busy_ != 0; }
  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  void** GetSlot(int i) { return i >= 0 && i < count_ ? &data_[i] : nullptr; }
  void* GetAt(int i) const { return i >= 0 && i < count_ ? data_[i] : nullptr; }
  void* GetAtUnchecked(int i) const { return data_[i]; }

  int SetCapacity(int n);
  int Reserve(int n);
  int Push(void* p);
  int RemoveAt(int i);
  void* TakeAt(int i);
  int Swap(int i, int j);
  int Move(int dest, int src);
  int ForEach(const void* key, ForEachCallback fn, int first, int last);
  int Search(const void* key, SearchCallback fn, int first, int last);
  int BinarySearch(const void* key, SearchCallback fn, int first, int last);
  int Sort(CompareCallback fn, int first, int last);
  // Pointer identity over the whole array.
  int Find(const void* p);
  // Ascending by address (unsigned, pointer-sized), so the order holds for any address.
  int SortByValue(int first, int last);
  // Pointer identity over an array sorted by SortByValue (a binary search with
  // ComparePointerElement).
  int FindSorted(const void* p);
  int BubbleToFront(int i, CompareCallback fn);
  int BubbleToBack(int i, CompareCallback fn);
  // Elements are IObject pointers: each non-null one gets its index as id.
  int Renumber(int first, int last);
  int CopyFrom(const IPtrArray& other);

 protected:
  // Hands elements [first, last) to the element callback with the busy flag set.
  void GiveAway(int first, int last);
  // Clamps a range; false when the array is empty or the range holds nothing.
  bool ClampRange(int* first, int* last) const;

  void** data_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  ElementCallback callback_ = nullptr;
  int busy_ = 0;
};

// Element callbacks of the library.
// Deletes an element made with new T.
template <typename T>
void DeleteElement(void* element, IPtrArray*) {
  delete static_cast<T*>(element);
}
// Deletes an IObject element (pushed as an IObject pointer) through its Delete slot.
void DeleteObjectElement(void* element, IPtrArray* array);

// Search callbacks; the key is a pointer-sized value.
int IntDiffers(const void* key, const void* slot);         // 0 when key equals the element
int CompareIntElement(const void* key, const void* slot);  // signed values
int ComparePointerElement(const void* key, const void* slot);  // unsigned addresses
int IdDiffers(const void* key, const void* slot);          // key holds an id
int CompareIdElement(const void* key, const void* slot);   // a null element counts as 0x7fffffff

// Sort callbacks.
int CompareInts(const void* a, const void* b);      // signed values
int ComparePointers(const void* a, const void* b);  // unsigned addresses
int CompareIds(const void* a, const void* b);       // ids, nulls last

// A pointer-sized key made from an id or a value.
inline const void* IntKey(intptr_t value) { return reinterpret_cast<const void*>(value); }

// The Peek and Pop bodies of the battle system's queue (first in, first out) and stack (last in,
// first out): null when empty; Pop takes the element out with TakeAt.
inline void* QueuePeek(const IPtrArray& a) { return a.GetAt(0); }
inline void* QueuePop(IPtrArray& a) { return a.TakeAt(0); }
inline void* StackPeek(const IPtrArray& a) { return a.GetAt(a.GetCount() - 1); }
inline void* StackPop(IPtrArray& a) { return a.TakeAt(a.GetCount() - 1); }

class IMruList;

// Makes the element for a key that is not in the list; nonzero on success.
using MruCreateCallback = int (*)(void** out, void* key, void* argument, IMruList* list);
// Nonzero when the element is the one for the key.
using MruMatchCallback = int (*)(void* element, void* key, void* argument, IMruList* list);

// Element and key are equal as values.
int IsSameValue(void* element, void* key, void* argument, IMruList* list);

// Most recent first; a capacity above 0 limits the entries, the least recent leaving first.
class IMruList : public IPtrArray {
 public:
  IMruList() = default;
  explicit IMruList(int capacity);
  ~IMruList() override;

  int Reset() override;

  // The list's limit (not the storage's); entries beyond it leave through the element callback.
  int SetCapacity(int n);
  int GetLimit() const { return limit_; }
  IMruList* SetCreateCallback(MruCreateCallback fn) {
    create_ = fn;
    return this;
  }
  IMruList* SetMatchCallback(MruMatchCallback fn) {
    match_ = fn;
    return this;
  }
  void* Get(void* key, void* argument);

 private:
  int limit_ = 0;
  MruCreateCallback create_ = nullptr;
  MruMatchCallback match_ = IsSameValue;
};

// A window timer (window and id) or a thread timer (no window, a procedure), started and
// stopped as its settings change.
class ITimer : public IObject {
 public:
  ITimer() = default;
  ~ITimer() override;

  int Release() override;
  int Reset() override;

  // Returns whether the timer runs.
  win::BOOL Enable(win::BOOL on);
  void Restart();
  void SetWindow(win::HWND window);
  void SetTimerId(win::UINT_PTR id);
  void SetInterval(win::UINT ms);
  void SetProc(win::TIMERPROC proc);
  win::BOOL IsRunning() const { return running_ != 0; }
  win::UINT_PTR GetRunningId() const { return running_; }
  win::HWND GetWindow() const { return window_; }
  win::UINT_PTR GetTimerId() const { return timer_id_; }
  win::UINT GetInterval() const { return interval_; }
  win::TIMERPROC GetProc() const { return proc_; }

 private:
  win::HWND window_ = nullptr;
  win::UINT_PTR timer_id_ = 0;
  win::UINT interval_ = 0;
  win::TIMERPROC proc_ = nullptr;
  win::UINT_PTR running_ = 0;
};
