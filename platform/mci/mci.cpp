// The "cdaudio" device of MCI over the fake CD drives that tests install: opening and closing,
// time formats, status, play, stop and seek, kept by the clock, and the notifications a play
// sends when it ends or is cut short.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bytes/byte_reader.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/time.h"
#include "platform/mci/internal.h"
#include "platform/mci/mci.h"
#include "platform/user/user.h"

namespace win {

namespace {

constexpr DWORD kLeadIn = 2000;  // the first track starts at 00:02:00
constexpr DWORD kCdBytesPerSecond = 176400;

// One fake disc and its play state, shared by the devices opened on it. While playing is set, the
// place on the disc is worked out from from, started and the clock; position counts only when it
// is not. Two tracks of 3000 and 4000 ms give starts 2000 and 5000 and end 9000.
struct Drive {
  std::vector<DWORD> starts;   // of each track, in milliseconds from the start of the disc
  std::vector<DWORD> lengths;  // of each track
  std::vector<bool> audio;
  DWORD end = kLeadIn;         // the end of the last track

  bool playing = false;
  DWORD from = kLeadIn, to = kLeadIn;  // the play's span on the disc
  DWORD started = 0;                   // timeGetTime when it started
  DWORD position = kLeadIn;            // where the disc is while not playing

  bool pending = false;  // a play that notifies when it ends
  HWND notify_window = nullptr;
  MCIDEVICEID notify_device = 0;

  int Tracks() const { return static_cast<int>(starts.size()); }
  // The track (1-based) that holds a disc position.
  int TrackAt(DWORD at) const {
    // Starts rise from track to track, so the last one not past the position wins: with starts
    // 2000 and 5000, 4999 is track 1 and 5000 is track 2. A position before the first track counts
    // as track 1.
    int t = 1;
    for (int i = 0; i < Tracks(); ++i)
      if (starts[i] <= at) t = i + 1;
    return t;
  }
};

// One open of a drive. Time format and alias belong to the open, position and play to the Drive,
// so two opens may use different formats on the same disc.
struct Device {
  char letter = 0;
  bool shareable = false;
  DWORD time_format = MCI_FORMAT_MSF;
  std::string alias;
};

// Guards both maps, the id counter and the Watcher's fields. It is not recursive: the command
// helpers below run with it held and must not take it again.
std::mutex g_lock;
std::map<char, Drive> g_drives;
// A letter stored here has its entry in g_drives: Open checks for the drive, and removing a drive
// erases its devices.
std::map<MCIDEVICEID, Device> g_devices;
MCIDEVICEID g_next_id = 1;

void Post(HWND window, WPARAM flag, MCIDEVICEID device) {
  if (window) PostMessageA(window, MM_MCINOTIFY, flag, static_cast<LPARAM>(device));
}

// Where the disc is now; a play that has reached its end stops there and sends its notification.
DWORD Update(Drive& d) {
  if (!d.playing) return d.position;
  // Unsigned subtraction stays right across the 32-bit wrap of timeGetTime: started at 0xFFFFFF00
  // and read at 0x100, 0x200 ms have passed.
  DWORD elapsed = timeGetTime() - d.started;
  if (elapsed < d.to - d.from) return d.from + elapsed;
  d.playing = false;
  d.position = d.to;
  if (d.pending) {
    // Clearing the flag makes the notification go out once, whether the watcher or a command gets
    // here first.
    d.pending = false;
    Post(d.notify_window, MCI_NOTIFY_SUCCESSFUL, d.notify_device);
  }
  return d.position;
}

// A waiting notification gives way: aborted when its play is cut short, superseded when another
// command asks for notification.
void GiveWay(Drive& d, WPARAM flag) {
  if (!d.pending) return;
  d.pending = false;
  Post(d.notify_window, flag, d.notify_device);
}

// Ends the current play where the disc is.
void StopPlay(Drive& d) {
  // Update comes first: a play that has already reached its end reports success there, which
  // leaves nothing for GiveWay to abort.
  d.position = Update(d);
  d.playing = false;
  GiveWay(d, MCI_NOTIFY_ABORTED);
}

// --- The thread that sends the notifications of plays that end on their own ---------------------

class Watcher {
 public:
  ~Watcher() {
    std::thread t;
    {
      std::lock_guard<std::mutex> l(g_lock);
      stop_ = true;
      wake_.notify_all();
      // The thread is moved out and joined only after the lock is let go. Run needs g_lock to see
      // stop_ and leave, so joining under the lock would deadlock.
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
  }
  // With g_lock held: makes sure the thread runs.
  void Start() {
    // While running_ is set the loop will see a newly pending play, because both change under
    // g_lock.
    if (running_ || stop_) return;
    if (thread_.joinable()) thread_.join();  // it has left its loop and lets go of the lock only
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }

 private:
  void Run() {
    // The timed wait below lets go of g_lock while it sleeps, so commands can run between two
    // looks.
    std::unique_lock<std::mutex> l(g_lock);
    while (!stop_) {
      bool waiting = false;
      for (auto& [letter, d] : g_drives) {
        Update(d);
        waiting = waiting || d.pending;
      }
      // With nothing pending the thread ends instead of polling on; the next notifying play starts
      // another.
      if (!waiting) break;
      // The clock may be a test's, moved from outside: look again soon.
      wake_.wait_for(l, std::chrono::milliseconds(2));
    }
    running_ = false;
  }

  std::thread thread_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stop_ = false;
};

Watcher& TheWatcher() {
  // Built on first use, normally after the globals above, so at exit its thread is joined before
  // they are destroyed.
  static Watcher watcher;
  return watcher;
}

// --- Times ---------------------------------------------------------------------------------

DWORD MsfToMs(DWORD m, DWORD s, DWORD f) { return m * 60000 + s * 1000 + f * 1000 / 75; }

// A position in the device's format as milliseconds on the disc.
MCIERROR ToDisc(const Drive& d, DWORD format, DWORD value, DWORD& at) {
  // MSF counts from the start of the disc, TMSF from the start of the named track. With track 2
  // starting at 182000, ten seconds into it is 192000. A second holds 75 frames.
  switch (format) {
    case MCI_FORMAT_MILLISECONDS: at = value; break;
    case MCI_FORMAT_MSF: at = MsfToMs(MCI_MSF_MINUTE(value), MCI_MSF_SECOND(value), MCI_MSF_FRAME(value)); break;
    case MCI_FORMAT_TMSF: {
      int t = MCI_TMSF_TRACK(value);
      if (t < 1 || t > d.Tracks()) return MCIERR_OUTOFRANGE;
      at = d.starts[t - 1] + MsfToMs(MCI_TMSF_MINUTE(value), MCI_TMSF_SECOND(value), MCI_TMSF_FRAME(value));
      break;
    }
    default: return MCIERR_BAD_TIME_FORMAT;
  }
  // The end itself is allowed, since a play may run up to it. The output is written even when the
  // result is an error, so callers must look at the result first.
  return at > d.end ? MCIERR_OUTOFRANGE : 0;
}

DWORD MsToMsf(DWORD ms) {
  // 62500 ms becomes 1 minute, 2 seconds and 500 * 75 / 1000 = 37 frames, rounded down.
  return MCI_MAKE_MSF(static_cast<BYTE>(ms / 60000), static_cast<BYTE>(ms / 1000 % 60),
                      static_cast<BYTE>(ms % 1000 * 75 / 1000));
}

// A disc position in the device's format (TMSF from the start of its track).
DWORD FromDisc(const Drive& d, DWORD format, DWORD at) {
  if (format == MCI_FORMAT_MILLISECONDS) return at;
  if (format == MCI_FORMAT_MSF) return MsToMsf(at);
  int t = d.TrackAt(at);
  // A position before the first track would make the unsigned difference wrap, hence the test.
  // With tracks at 2000 and 182000, 195500 becomes track 2 at 0:13:37.
  DWORD rel = at > d.starts[t - 1] ? at - d.starts[t - 1] : 0;
  DWORD msf = MsToMsf(rel);
  return MCI_MAKE_TMSF(static_cast<BYTE>(t), MCI_MSF_MINUTE(msf), MCI_MSF_SECOND(msf), MCI_MSF_FRAME(msf));
}

// A length in the device's format: MSF stands in for TMSF.
DWORD Length(DWORD format, DWORD ms) { return format == MCI_FORMAT_MILLISECONDS ? ms : MsToMsf(ms); }

// --- Commands ---------------------------------------------------------------------------------

bool SameText(const char* a, const char* b) {
  // Folds ASCII letters only, whatever the locale.
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  // The loop stops when either string runs out; they match only if both did.
  return *a == *b;
}

// The drive letter of "E:", "E:\" or "E:/", or 0.
char DriveOfElement(const char* e) {
  if (!e) return 0;
  char c = e[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The characters are tested in order, so a short string fails at its terminator and is not read
  // beyond it.
  if (c < 'A' || c > 'Z' || e[1] != ':') return 0;
  if (e[2] == '\0' || ((e[2] == '\\' || e[2] == '/') && e[3] == '\0')) return c;
  return 0;
}

MCIERROR Open(DWORD_PTR flags, MCI_OPEN_PARMSA* p) {
  if (!(flags & MCI_OPEN_TYPE)) return (flags & MCI_OPEN_ELEMENT) ? MCIERR_EXTENSION_NOT_FOUND : MCIERR_MISSING_PARAMETER;
  // With MCI_OPEN_TYPE_ID the pointer field carries a number, whose low word is the device type,
  // and must not be read as text.
  bool cd = (flags & MCI_OPEN_TYPE_ID)
                ? LOWORD(reinterpret_cast<uintptr_t>(p->lpstrDeviceType)) == MCI_DEVTYPE_CD_AUDIO
                : p->lpstrDeviceType && SameText(p->lpstrDeviceType, "cdaudio");
  if (!cd) return MCIERR_INVALID_DEVICE_NAME;
  if (flags & MCI_OPEN_ELEMENT_ID) return MCIERR_UNSUPPORTED_FUNCTION;
  char letter = 0;
  if (flags & MCI_OPEN_ELEMENT) {
    letter = DriveOfElement(p->lpstrElementName);
    if (!letter || !g_drives.count(letter)) return MCIERR_INVALID_FILE;
  } else {
    if (g_drives.empty()) return MCIERR_HARDWARE;
    // The map is ordered by letter, so the lowest installed drive is the default.
    letter = g_drives.begin()->first;
  }
  bool shareable = (flags & MCI_OPEN_SHAREABLE) != 0;
  std::string alias;
  if (flags & MCI_OPEN_ALIAS) {
    if (!p->lpstrAlias || !*p->lpstrAlias) return MCIERR_MISSING_STRING_ARGUMENT;
    alias = p->lpstrAlias;
  } else {
    // The default name takes part in the alias check below: a second open with neither alias nor
    // element is "cdaudio" again and gets MCIERR_DEVICE_OPEN, even if both are shareable.
    alias = (flags & MCI_OPEN_ELEMENT) ? std::string(p->lpstrElementName) : std::string("cdaudio");
  }
  for (const auto& [id, dev] : g_devices) {
    // Sharing needs consent from both sides, the earlier open and the new one.
    if (dev.letter == letter && (!dev.shareable || !shareable)) return MCIERR_MUST_USE_SHAREABLE;
    if (SameText(dev.alias.c_str(), alias.c_str())) return (flags & MCI_OPEN_ALIAS) ? MCIERR_DUPLICATE_ALIAS : MCIERR_DEVICE_OPEN;
  }
  // Ids run upward, skipping those still open, the all-devices id, and 0, which FindAlias returns
  // for no match.
  MCIDEVICEID id = g_next_id;
  while (id == 0 || id == MCI_ALL_DEVICE_ID || g_devices.count(id)) ++id;
  g_next_id = id + 1;
  Device dev;
  dev.letter = letter;
  dev.shareable = shareable;
  dev.alias = alias;
  g_devices[id] = dev;
  p->wDeviceID = id;
  return 0;
}

void Close(MCIDEVICEID id) {
  auto it = g_devices.find(id);
  if (it == g_devices.end()) return;
  char letter = it->second.letter;
  g_devices.erase(it);
  Drive& d = g_drives[letter];
  // The GiveWay branch below does not call Update itself, so a play that has ended must report its
  // success here.
  Update(d);
  bool others = false;
  for (const auto& [other, dev] : g_devices) others = others || dev.letter == letter;
  // The last open of a drive takes the play with it. While others remain the play goes on, and
  // only a notification owed to this id is aborted.
  if (!others) {
    StopPlay(d);
  } else if (d.pending && d.notify_device == id) {
    GiveWay(d, MCI_NOTIFY_ABORTED);
  }
}

MCIERROR Play(Drive& d, const Device& dev, DWORD_PTR flags, const MCI_PLAY_PARMS* p) {
  DWORD now_at = Update(d);
  // Without MCI_FROM the play starts where the disc is; without MCI_TO it runs to the end of the
  // disc.
  DWORD from = now_at, to = d.end;
  if (flags & (MCI_FROM | MCI_TO)) {
    if (!p) return MCIERR_NULL_PARAMETER_BLOCK;
    if (flags & MCI_FROM)
      if (MCIERROR e = ToDisc(d, dev.time_format, p->dwFrom, from)) return e;
    if (flags & MCI_TO)
      if (MCIERROR e = ToDisc(d, dev.time_format, p->dwTo, to)) return e;
  }
  // A start in the lead-in moves up to the first track: 0 ms becomes 2000.
  if (from < d.starts[0]) from = d.starts[0];
  if (to < from) return MCIERR_OUTOFRANGE;
  // The error returns are all above, so a refused play leaves the running one alone. StopPlay must
  // come before the new span is stored, as it works out the old position from the old one.
  StopPlay(d);
  d.from = from;
  d.to = to;
  d.started = timeGetTime();
  d.playing = true;
  return 0;
}

MCIERROR Status(Drive& d, const Device& dev, DWORD_PTR flags, MCI_STATUS_PARMS* p) {
  if (!(flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
  // Settles a play that has just ended, so that mode, position and current track agree.
  DWORD at = Update(d);
  int track = 0;
  if (flags & MCI_TRACK) {
    track = static_cast<int>(p->dwTrack);
    if (track < 1 || track > d.Tracks()) return MCIERR_OUTOFRANGE;
  }
  switch (p->dwItem) {
    case MCI_STATUS_LENGTH:
      // The disc's length leaves out the lead-in: tracks of 3000 and 4000 ms give 7000, though the
      // end is at 9000.
      p->dwReturn = Length(dev.time_format, track ? d.lengths[track - 1] : d.end - d.starts[0]);
      return 0;
    case MCI_STATUS_POSITION:
      if (track) at = d.starts[track - 1];
      else if (flags & MCI_STATUS_START) at = d.starts[0];
      p->dwReturn = FromDisc(d, dev.time_format, at);
      return 0;
    case MCI_STATUS_NUMBER_OF_TRACKS: p->dwReturn = static_cast<DWORD_PTR>(d.Tracks()); return 0;
    case MCI_STATUS_MODE: p->dwReturn = d.playing ? MCI_MODE_PLAY : MCI_MODE_STOP; return 0;
    case MCI_STATUS_MEDIA_PRESENT:
    case MCI_STATUS_READY: p->dwReturn = TRUE; return 0;
    case MCI_STATUS_TIME_FORMAT: p->dwReturn = dev.time_format; return 0;
    case MCI_STATUS_CURRENT_TRACK: p->dwReturn = static_cast<DWORD_PTR>(d.TrackAt(at)); return 0;
    case MCI_CDA_STATUS_TYPE_TRACK:
      if (!track) return MCIERR_MISSING_PARAMETER;
      p->dwReturn = d.audio[track - 1] ? MCI_CDA_TRACK_AUDIO : MCI_CDA_TRACK_OTHER;
      return 0;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
  }
}

MCIERROR Seek(Drive& d, const Device& dev, DWORD_PTR flags, const MCI_SEEK_PARMS* p) {
  DWORD to = 0;
  int targets = ((flags & MCI_SEEK_TO_START) ? 1 : 0) + ((flags & MCI_SEEK_TO_END) ? 1 : 0) + ((flags & MCI_TO) ? 1 : 0);
  if (targets != 1) return targets ? MCIERR_FLAGS_NOT_COMPATIBLE : MCIERR_MISSING_PARAMETER;
  if (flags & MCI_SEEK_TO_START) to = d.starts[0];
  if (flags & MCI_SEEK_TO_END) to = d.end;
  if (flags & MCI_TO) {
    if (!p) return MCIERR_NULL_PARAMETER_BLOCK;
    if (MCIERROR e = ToDisc(d, dev.time_format, p->dwTo, to)) return e;
  }
  // Reached only with a valid target, so a refused seek does not interrupt the play.
  StopPlay(d);
  // Stored after StopPlay, which writes the position the play had reached.
  d.position = std::max(to, d.starts[0]);
  return 0;
}

MCIERROR Set(Device& dev, DWORD_PTR flags, const MCI_SET_PARMS* p) {
  if (flags & (MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED | MCI_SET_AUDIO | MCI_SET_VIDEO | MCI_SET_ON | MCI_SET_OFF))
    return MCIERR_UNSUPPORTED_FUNCTION;
  if (!(flags & MCI_SET_TIME_FORMAT)) return MCIERR_MISSING_PARAMETER;
  DWORD f = p->dwTimeFormat;
  if (f != MCI_FORMAT_MILLISECONDS && f != MCI_FORMAT_MSF && f != MCI_FORMAT_TMSF) return MCIERR_BAD_TIME_FORMAT;
  // Affects this open only; the drive keeps its positions in milliseconds.
  dev.time_format = f;
  return 0;
}

// WAV length in milliseconds from its "fmt " and "data" chunks; false when the file is no WAV.
bool WavLength(const std::string& bytes, DWORD& ms) {
  platform::ByteReader chunks(bytes.data(), bytes.size());
  if (!chunks.Match("RIFF", 4) || !chunks.Skip(4) || !chunks.Match("WAVE", 4)) return false;
  uint32_t per_second = 0;
  while (chunks.remaining() >= 8) {
    // A chunk is a four-byte id, a 32-bit size, then its data.
    const std::string_view id(reinterpret_cast<const char*>(chunks.Bytes(4)), 4);
    const uint32_t size = chunks.U32();
    const platform::ByteReader data = chunks.From(chunks.position());  // a cut chunk ends the file
    // Offset 8 of the format chunk holds the average bytes per second, which turns the data size
    // into time.
    if (id == "fmt " && size >= 16 && data.Has(16)) per_second = data.From(8).U32();
    if (id == "data") {
      // The rate must come from an earlier "fmt " chunk; this also keeps the division below from
      // dividing by zero.
      if (!per_second) return false;
      // A size beyond the end of the file counts only the bytes present. At 176400 bytes per
      // second, 88200 bytes give 500 ms.
      uint64_t have = std::min<uint64_t>(size, data.size());
      ms = static_cast<DWORD>(have * 1000 / per_second);
      return true;
    }
    // Chunks are padded to an even length, so a size of 5 skips 6. The sum is 64-bit so that the
    // largest odd size does not wrap to 0.
    if (!chunks.Skip(uint64_t{size} + (size & 1u))) break;
  }
  return false;
}

}  // namespace

namespace mci::detail {

MCIDEVICEID FindAlias(const std::string& alias) {
  std::lock_guard<std::mutex> l(g_lock);
  for (const auto& [id, dev] : g_devices)
    if (SameText(dev.alias.c_str(), alias.c_str())) return id;
  return 0;
}

bool TimeFormatOf(MCIDEVICEID id, DWORD& format) {
  std::lock_guard<std::mutex> l(g_lock);
  auto it = g_devices.find(id);
  if (it == g_devices.end()) return false;
  format = it->second.time_format;
  return true;
}

}  // namespace mci::detail

MCIERROR mciSendCommandA(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam) {
  auto* generic = reinterpret_cast<MCI_GENERIC_PARMS*>(dwParam);
  // The callback is read through the generic block because the MCI parameter blocks all begin with
  // it.
  HWND callback = generic ? reinterpret_cast<HWND>(generic->dwCallback) : nullptr;
  bool notify = (fdwCommand & MCI_NOTIFY) != 0;
  if (notify && !generic) return MCIERR_NULL_PARAMETER_BLOCK;

  // Held for the whole command, except during the sleeps of MCI_WAIT.
  std::unique_lock<std::mutex> l(g_lock);
  if (uMsg == MCI_OPEN) {
    if (!generic) return MCIERR_NULL_PARAMETER_BLOCK;
    auto* p = reinterpret_cast<MCI_OPEN_PARMSA*>(dwParam);
    MCIERROR e = Open(fdwCommand, p);
    if (e) return e;
    Drive& d = g_drives[g_devices[p->wDeviceID].letter];
    Update(d);
    if (notify) {
      // A play still running on the shared drive goes on, but its notification is superseded by
      // this one.
      GiveWay(d, MCI_NOTIFY_SUPERSEDED);
      Post(callback, MCI_NOTIFY_SUCCESSFUL, p->wDeviceID);
    }
    return 0;
  }
  if (IDDevice == MCI_ALL_DEVICE_ID) {
    if (uMsg != MCI_CLOSE) return MCIERR_CANNOT_USE_ALL;
    // Close erases from g_devices, so the ids are copied before the loop.
    std::vector<MCIDEVICEID> ids;
    for (const auto& [id, dev] : g_devices) ids.push_back(id);
    for (MCIDEVICEID id : ids) Close(id);
    if (notify) Post(callback, MCI_NOTIFY_SUCCESSFUL, IDDevice);
    return 0;
  }
  auto it = g_devices.find(IDDevice);
  if (it == g_devices.end()) return MCIERR_INVALID_DEVICE_ID;
  Device& dev = it->second;
  Drive& d = g_drives[dev.letter];
  // Lets a play that has ended report success before the command can abort or supersede its
  // notification.
  Update(d);

  MCIERROR e = 0;
  switch (uMsg) {
    case MCI_CLOSE:
      // Erases the device, so dev must not be used from here on; d stays valid because the drive
      // remains.
      Close(IDDevice);
      if (notify) {
        GiveWay(d, MCI_NOTIFY_SUPERSEDED);  // a play of another open of the drive goes on
        Post(callback, MCI_NOTIFY_SUCCESSFUL, IDDevice);
      }
      return 0;
    case MCI_PLAY: {
      e = Play(d, dev, fdwCommand, reinterpret_cast<const MCI_PLAY_PARMS*>(dwParam));
      if (e) return e;
      if (notify) {
        // Set only after Play, whose StopPlay clears the flag for the old play. The success
        // message comes from Update when the new play ends, not from here.
        d.pending = true;
        d.notify_window = callback;
        d.notify_device = IDDevice;
        TheWatcher().Start();
      }
      if (fdwCommand & MCI_WAIT) {
        // Until the play ends, however it ends (the drive may even go while the lock is let go).
        char letter = dev.letter;
        for (;;) {
          // Looked up anew on each turn: while the lock is released, RemoveFakeCdDrive may erase
          // the drive and its devices, leaving d and dev dangling.
          auto at = g_drives.find(letter);
          if (at == g_drives.end()) break;
          Update(at->second);
          if (!at->second.playing) break;
          DWORD left = at->second.to - at->second.from - (timeGetTime() - at->second.started);
          l.unlock();
          Sleep(left);
          l.lock();
        }
      }
      return 0;
    }
    case MCI_STOP:
      StopPlay(d);
      break;
    case MCI_SEEK:
      e = Seek(d, dev, fdwCommand, reinterpret_cast<const MCI_SEEK_PARMS*>(dwParam));
      break;
    case MCI_STATUS:
      if (!generic) return MCIERR_NULL_PARAMETER_BLOCK;
      e = Status(d, dev, fdwCommand, reinterpret_cast<MCI_STATUS_PARMS*>(dwParam));
      break;
    case MCI_SET:
      if (!generic) return MCIERR_NULL_PARAMETER_BLOCK;
      e = Set(dev, fdwCommand, reinterpret_cast<const MCI_SET_PARMS*>(dwParam));
      break;
    case MCI_PAUSE:
    case MCI_RESUME:
    case MCI_INFO:
    case MCI_GETDEVCAPS:
    case MCI_SYSINFO:
    case MCI_SPIN:
    case MCI_STEP:
    case MCI_RECORD:
    case MCI_SAVE:
    case MCI_LOAD:
    case MCI_CUE:
    case MCI_BREAK:
    case MCI_ESCAPE:
      std::fprintf(stderr, "mciSendCommand: command 0x%x is not offered\n", uMsg);
      return MCIERR_UNSUPPORTED_FUNCTION;
    default:
      return MCIERR_UNRECOGNIZED_COMMAND;
  }
  if (e) return e;
  if (notify) {
    // After a stop or seek, StopPlay has already dealt with the play's notification. Status and
    // set leave the play going, and its notification is superseded here.
    GiveWay(d, MCI_NOTIFY_SUPERSEDED);
    Post(callback, MCI_NOTIFY_SUCCESSFUL, IDDevice);
  }
  return 0;
}

namespace mci {

bool InstallFakeCdDrive(char letter, const std::vector<std::string>& track_files) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z' || track_files.empty() || track_files.size() > 99) return false;
  // Built aside without the lock, so a file that cannot be opened leaves a drive already under
  // this letter as it was.
  Drive d;
  DWORD at = kLeadIn;
  for (const std::string& file : track_files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD ms = 0;
    bool audio = WavLength(bytes, ms);
    // What does not parse as WAV becomes a data track, its length taken from its size: 352800
    // bytes last 2000 ms.
    if (!audio) ms = static_cast<DWORD>(static_cast<uint64_t>(bytes.size()) * 1000 / kCdBytesPerSecond);
    // At least 1 ms, so that no two tracks share a start and TrackAt can tell them apart.
    ms = std::max<DWORD>(ms, 1);
    d.starts.push_back(at);
    d.lengths.push_back(ms);
    d.audio.push_back(audio);
    at += ms;
  }
  d.end = at;
  d.position = kLeadIn;
  // Takes g_lock itself, so it must run before the block below. Devices open on the old drive are
  // dropped, and their ids become invalid.
  RemoveFakeCdDrive(letter);
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_drives[letter] = std::move(d);
  }
  SetCdRomDrive(letter, true);
  return true;
}

void RemoveFakeCdDrive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  {
    std::lock_guard<std::mutex> l(g_lock);
    // For a letter with no fake drive nothing changes, and SetCdRomDrive is not called.
    if (!g_drives.erase(letter)) return;
    // The drive's devices go with it, since the commands look up g_drives by a device's letter and
    // would otherwise create an empty drive.
    for (auto it = g_devices.begin(); it != g_devices.end();) it = it->second.letter == letter ? g_devices.erase(it) : ++it;
  }
  SetCdRomDrive(letter, false);
}

void RemoveAllFakeCdDrives() {
  std::vector<char> letters;
  {
    std::lock_guard<std::mutex> l(g_lock);
    // The letters are copied first, because RemoveFakeCdDrive takes the lock itself and erases
    // from this map.
    for (const auto& [letter, d] : g_drives) letters.push_back(letter);
  }
  for (char letter : letters) RemoveFakeCdDrive(letter);
}

}  // namespace mci

}  // namespace win
