/*
 * Plays background music behind a zero-size window, to which the public functions send messages.
 * Its procedure drives either CD audio through MCI (kind 0) or wave files through DirectSound
 * (kind 1). Each wave song gets a Stream record and a thread that keeps a ring buffer filled; the
 * procedure steers the thread through flags and the buffer under the stream's lock, while the
 * play, pause and volume state is shared as atomics. Fades run on a timer of the window, so its
 * thread must dispatch messages. CreateMusicWindow has to succeed before anything can play.
 */
#include "engine/sound/music.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "engine/sound/sound.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/threads.h"
#include "platform/mci/mci.h"
#include "platform/kernel/time.h"
#include "platform/win/using.h"

namespace {

constexpr const char* kClass = "MUSIC";
constexpr UINT_PTR kFadeTimer = 2;
constexpr int kPathBytes = 260;
// Ring size in bytes. At 176400 bytes a second (44.1 kHz, 16-bit, stereo) it holds about 0.74 s,
// so several polls of 100 ms fit into one round.
constexpr DWORD kRing = 131072;
// Less free space than this is left for a later pass.
constexpr DWORD kRefill = 16384;
// Sample data is read from byte 44 on: 12 bytes of RIFF header, 24 of format chunk and 8 of data
// chunk header. Songs must have no other chunk before the data.
constexpr LONG kWaveHeader = 44;
constexpr DWORD kPollMs = 100;
constexpr DWORD kPlayWaitMs = 1000;
constexpr DWORD kStopWaitMs = 4000;

// Copies at most the buffer's size less one, always terminated.
void CopyPath(char* to, const char* from) {
  if (!from) {
    to[0] = '\0';
    return;
  }
  size_t n = std::strlen(from);
  if (n > kPathBytes - 1) n = kPathBytes - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

bool SameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

// SetVolume takes hundredths of a decibel: 100 gives 0, 50 gives -2500 (-25 dB) and 1 gives -4950.
// 0 and below go straight to -10000, DirectSound's silence.
LONG MusicVolumeToDb(int v) { return v <= 0 ? -10000 : (v - 100) * 50; }

HWND g_window = nullptr;
// 0 for CD audio, 1 for wave files; it decides what PlayMusic sends as lParam.
int g_kind = 0;
int g_created = 0;
std::atomic<int> g_loop_mode{0};
std::atomic<bool> g_playing{false};
std::atomic<bool> g_paused{false};
// PlayMusic's copy of the path, whose address travels in the play message.
char g_request[kPathBytes];
std::atomic<int> g_volume{100};
// The volume StopMusic sets again: the last one asked for, or the target of the last fade.
int g_remembered = 100;
// Kept as a float so that fractions of a step add up from tick to tick.
float g_fade_value = 0;
float g_fade_step = 0;
int g_fade_target = 0;
std::atomic<DWORD> g_start_time{0};
std::atomic<bool> g_held{false};
std::atomic<int> g_threads{0};

// One song's stream, shared by the player and its thread. The thread owns its files and frees
// its own buffer when it ends, also after the player has given up waiting for it; `lock` guards
// the buffer, the song's name and the hand-over flags.
struct Stream {
  Stream() { InitializeCriticalSection(&lock); }
  ~Stream() { DeleteCriticalSection(&lock); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  char path[kPathBytes];
  char song[kPathBytes] = "";  // the song playing: the loop file's name in loop mode 2
  int loop_mode = 0;
  CRITICAL_SECTION lock;
  // Null until the thread has loaded the song and again after it has let go; look at it only under
  // the lock.
  LPDIRECTSOUNDBUFFER buffer = nullptr;
  bool looping = false;
  // Set by whichever starts the buffer first, the thread or a resume, so that the thread does not
  // start it a second time.
  bool started = false;
  bool run = true;
  // The thread writes g_playing only while this is false, since afterwards the flag may describe
  // another song.
  bool abandoned = false;
};

// Holds the lock for one scope, so the breaks and returns inside it release the lock as well.
class Locked {
 public:
  explicit Locked(Stream& s) : s_(s) { EnterCriticalSection(&s_.lock); }
  ~Locked() { LeaveCriticalSection(&s_.lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Stream& s_;
};

// The thread works on a reference of its own and does not read this one, so the record lives until
// both have dropped it.
std::shared_ptr<Stream> g_stream;
HANDLE g_thread = nullptr;

bool Running(Stream& s) {
  Locked l(s);
  return s.run;
}

// The time between two passes of the thread. A held thread (tests: a stuck stream) stays here.
void WaitForNextPass() {
  do {
    Sleep(kPollMs);
  } while (g_held.load());
}
// Has no destructor: a handle is passed on by plain assignment, and the last holder must call
// Close.
struct SongFile {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD size = 0;

  bool Open(const char* path) {
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return file != INVALID_HANDLE_VALUE;
  }
  void Close() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  void Seek(LONG to) {
    if (file != INVALID_HANDLE_VALUE) SetFilePointer(file, to, nullptr, FILE_BEGIN);
  }
  // Failure, a missing file and the end of the file all give 0, which Fill treats as the end of
  // the data.
  DWORD Read(BYTE* to, DWORD n) {
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE || !ReadFile(file, to, n, &got, nullptr)) return 0;
    return got;
  }
};

struct Filler {
  int loop_mode;
  SongFile current, loop;
  // Data bytes of the current file already handed to the ring, counted without the header.
  DWORD copied = 0;
  bool silent = false;

  // Fills a part of the ring from the song, going on at the end of the data as the loop mode says.
  void Fill(BYTE* to, DWORD n) {
    bool restarted = false;
    while (n > 0) {
      if (silent) {
        std::memset(to, 0, n);
        return;
      }
      // With 100000 bytes of data and 90000 copied, a request for 16384 takes 10000 here; in loop
      // mode 1 the song then rewinds and the next round takes the other 6384 from its start.
      DWORD rest = current.size > copied ? current.size - copied : 0;
      DWORD take = rest < n ? rest : n;
      DWORD got = take ? current.Read(to, take) : 0;
      to += got;
      n -= got;
      copied += got;
      // Data arrived, so the last restart was fruitful and another one is allowed.
      if (got > 0) restarted = false;
      if (got == take && copied < current.size) continue;
      // End of the data (or of a file shorter than its header says).
      if (restarted) {
        // A song with no data at all would loop here for ever.
        silent = true;
        continue;
      }
      if (loop_mode == 0) {
        // The rest of this request and all later ones are filled with zeros.
        silent = true;
      } else if (loop_mode == 2 && loop.file != INVALID_HANDLE_VALUE) {
        // The loop file takes over as the current one. Emptying loop keeps its handle from being
        // closed twice and makes the next end of data rewind this same file.
        current.Close();
        current = loop;
        loop = SongFile{};
      } else {
        current.Seek(kWaveHeader);
      }
      copied = 0;
      restarted = true;
    }
  }
};

DWORD MusicStreamThread(LPVOID parameter) {
  // Frees the heap-held reference from PcmPlay when the thread function returns.
  std::unique_ptr<std::shared_ptr<Stream>> handed(static_cast<std::shared_ptr<Stream>*>(parameter));
  std::shared_ptr<Stream> sp = *handed;
  Stream& s = *sp;
  Filler filler{s.loop_mode, {}, {}};
  DWORD size = DS_LoadWave(s.path, nullptr, nullptr, 0);
  LPDIRECTSOUNDBUFFER buffer = nullptr;
  if (size) {
    // Mode 2 needs the full ring even for a short song, because the loop file goes on in the same
    // buffer. In the other modes a short song gets a buffer of just its own size.
    DWORD bytes = s.loop_mode == 2 ? kRing : (size < kRing ? size : kRing);
    buffer = DS_LoadSound(s.path, DSBCAPS_CTRLVOLUME, bytes);
  }
  if (buffer) {
    // Only an unlooped song that fits the ring as a whole is played once; otherwise the buffer
    // goes round.
    bool looping = !(s.loop_mode == 0 && size <= kRing);
    DWORD copied = size < kRing ? size : kRing;
    // A full ring continues at 0. A 60000-byte song in mode 2 starts at 60000, and the first pass,
    // with the play position still near 0, fills the other 71072 bytes.
    DWORD write = copied == kRing ? 0 : copied;
    {
      Locked l(s);
      s.buffer = buffer;
      s.looping = looping;
      buffer->SetVolume(MusicVolumeToDb(g_volume.load()));
    }
    filler.current.size = size;
    filler.copied = copied;
    // The reading goes on behind the part that the buffer was loaded with.
    if (filler.current.Open(s.path)) filler.current.Seek(kWaveHeader + static_cast<LONG>(copied));
    char song[kPathBytes];
    CopyPath(song, s.path);
    if (s.loop_mode == 2) {
      // The loop file of "...a.wav" is "...b.wav"; a name without "." has none.
      char* dot = std::strrchr(song, '.');
      char* slash = std::strrchr(song, '\\');
      // Requires a character of the file name before the dot, which rules out a dot in a folder
      // name and names such as ".wav".
      if (dot && dot > song && (!slash || dot > slash + 1)) {
        dot[-1] = static_cast<char>(dot[-1] + 1);
        if (GetFileAttributesA(song) != INVALID_FILE_ATTRIBUTES && filler.loop.Open(song)) {
          filler.loop.size = DS_LoadWave(song, nullptr, nullptr, 0);
          filler.loop.Seek(kWaveHeader);
        }
      }
    }
    {
      Locked l(s);
      // PcmPlay compares new requests with this name and ignores one for the song already playing.
      std::memcpy(s.song, song, kPathBytes);
      if (!s.abandoned) g_playing = true;
    }
    // A paused request waits for the resume, which may start the buffer itself.
    for (;;) {
      {
        Locked l(s);
        if (!s.run || !g_paused.load() || s.started) break;
      }
      WaitForNextPass();
    }
    {
      Locked l(s);
      // A resume may have started the buffer during the wait, and a stop may have ended the
      // stream.
      if (s.run && !s.started) {
        DS_Play(buffer, looping ? DSBPLAY_LOOPING : 0);
        s.started = true;
      }
    }
    g_start_time = timeGetTime();
    // A song shorter than the ring lies in its buffer completely and needs no refilling, except in
    // mode 2.
    bool streams = !(size < kRing && s.loop_mode != 2);
    while (Running(s)) {
      {
        Locked l(s);
        // A paused buffer also reports that it is not playing, so only one that stopped without a
        // pause ends the thread.
        if (!(DS_GetStatus(buffer) & DSBSTATUS_PLAYING) && !g_paused.load()) break;
        DWORD play = 0;
        DS_GetCurrentPosition(buffer, &play, nullptr);
        if (streams && !g_paused.load()) {
          // Free bytes from write round to play; kRing is added to keep the unsigned difference
          // from wrapping. With play at 10000 and write at 120000 this gives 21072. Equal
          // positions give 0, a full ring.
          DWORD free = (kRing + play - write) % kRing;
          if (free >= kRefill) {
            void* p1 = nullptr;
            void* p2 = nullptr;
            DWORD n1 = 0, n2 = 0;
            // A part that crosses the end of the ring comes back in two pieces: 21072 bytes from
            // 120000 on are 11072 and then 10000 from the ring's start. Both must be filled in
            // this order.
            if (buffer->Lock(write, free, &p1, &n1, &p2, &n2, 0) != DS_OK) break;
            if (p1) filler.Fill(static_cast<BYTE*>(p1), n1);
            if (p2) filler.Fill(static_cast<BYTE*>(p2), n2);
            buffer->Unlock(p1, n1, p2, n2);
            // The fill reached exactly up to the play position read above.
            write = play;
          }
        }
      }
      // Sleeps outside the lock, so that pause, volume and stop messages need not wait for a whole
      // pass.
      WaitForNextPass();
    }
  }
  filler.current.Close();
  filler.loop.Close();
  {
    Locked l(s);
    // Released and cleared under one lock, so a message handler finds either a live buffer or
    // null.
    if (s.buffer) {
      s.buffer->Stop();
      s.buffer->Release();
      s.buffer = nullptr;
    }
    if (!s.abandoned) g_playing = false;
  }
  --g_threads;
  return 1;
}

// Asks the thread to end and waits for it. One that does not end in time is silenced and let go
// (it frees its own buffer when it gets to its end: releasing the buffer under a running thread
// would pull it from under its filling). True when it has ended.
bool EndStream(DWORD wait_ms, bool give_up) {
  // A reference of its own, so that the record outlasts the reset of g_stream below.
  std::shared_ptr<Stream> s = g_stream;
  if (!s) return true;
  g_playing = false;
  {
    Locked l(*s);
    s->run = false;
  }
  // Waits without the lock, which the thread needs in order to see run and to finish.
  bool ended = WaitForSingleObject(g_thread, wait_ms) == WAIT_OBJECT_0;
  if (!ended && give_up) {
    {
      Locked l(*s);
      s->abandoned = true;
      if (s->buffer) s->buffer->Stop();
    }
    TerminateThread(g_thread, 0);
  }
  // A thread that is late without give_up keeps its handle and record, so a later call can wait
  // for it again.
  if (ended || give_up) {
    CloseHandle(g_thread);
    g_thread = nullptr;
    g_stream.reset();
  }
  return ended;
}

// Returns 0 in every case; success shows in g_playing, which the thread sets once its song is
// loaded.
LRESULT PcmPlay(WPARAM loop_mode, const char* path) {
  if (!g_created || !path) return 0;
  if (g_playing.load() && g_stream) {
    Locked l(*g_stream);
    if (SameNoCase(path, g_stream->song)) return 0;
  }
  // One stream at a time: if the old thread does not end within a second, the new request is
  // dropped.
  if (g_stream && !EndStream(kPlayWaitMs, false)) return 0;
  g_loop_mode = static_cast<int>(loop_mode);
  auto s = std::make_shared<Stream>();
  // Copied, because the next request overwrites the caller's path buffer.
  CopyPath(s->path, path);
  s->loop_mode = static_cast<int>(loop_mode);
  // Counted before the thread exists, so that its own decrement cannot come first.
  ++g_threads;
  // Carries a counted reference through the thread's void pointer. The thread frees it, or the
  // failure branch below does.
  auto* handed = new std::shared_ptr<Stream>(s);
  g_thread = CreateThread(nullptr, 0, MusicStreamThread, handed, 0, nullptr);
  if (!g_thread) {
    delete handed;
    --g_threads;
    return 0;
  }
  g_stream = s;
  return 0;
}

void FadeTick() {
  g_fade_value += g_fade_step;
  int v = static_cast<int>(g_fade_value);
  // A step that does not divide the distance stops on the target, not past it.
  if ((g_fade_step < 0 && g_fade_value <= g_fade_target) || (g_fade_step > 0 && g_fade_value >= g_fade_target))
    v = g_fade_target;
  if (v < 0) v = 0;
  if (v > 100) v = 100;
  // Goes through the window procedure, which has stored and applied the volume by the time the
  // call returns, so g_volume below is the new value.
  SendMessageA(g_window, WM_MUSIC_VOLUME, static_cast<WPARAM>(v), 0);
  int now = g_volume.load();
  if (now == 0 || now == 100 || now == g_fade_target) {
    g_fade_step = 0;
    KillTimer(g_window, kFadeTimer);
  }
}

}  // namespace

LRESULT MusicPCMProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // -1 makes the creation of the window fail, so DirectSound has to be up before
      // CreateMusicWindow is called.
      if (!DS_GetDirectSound()) return -1;
      g_created = 1;
      g_playing = false;
      g_volume = 100;
      g_remembered = 100;
      return 0;
    case WM_MUSIC_PLAY:
      return PcmPlay(wParam, reinterpret_cast<const char*>(lParam));
    case WM_MUSIC_STOP:
      EndStream(kStopWaitMs, true);
      g_playing = false;
      g_paused = false;
      return 0;
    case WM_MUSIC_PAUSE: {
      bool pause = wParam != 0;
      // Before the song plays, the flag alone is enough: the thread checks it before starting the
      // buffer.
      if (g_playing.load() && pause != g_paused.load() && g_stream) {
        Locked l(*g_stream);
        if (LPDIRECTSOUNDBUFFER b = g_stream->buffer) {
          if (pause) {
            b->Stop();
          } else {
            DS_Play(b, g_stream->looping ? DSBPLAY_LOOPING : 0);
            g_stream->started = true;
          }
        }
      }
      g_paused = pause;
      return 0;
    }
    case WM_MUSIC_VOLUME:
      g_volume = static_cast<int>(wParam);
      if (g_playing.load() && g_stream) {
        Locked l(*g_stream);
        if (g_stream->buffer) g_stream->buffer->SetVolume(MusicVolumeToDb(static_cast<int>(wParam)));
      }
      return 0;
    case WM_MUSIC_POSITION:
      // Clock time since the start, so it runs on across loops and includes time spent paused.
      if (g_playing.load() && !g_paused.load()) return static_cast<LRESULT>(timeGetTime() - g_start_time.load());
      return 0;
    case WM_TIMER:
      if (wParam == kFadeTimer) FadeTick();
      return 0;
    case WM_DESTROY:
      EndStream(kPlayWaitMs, true);
      g_playing = false;
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

namespace {

// CD-DA state.
MCIDEVICEID g_device = 0;
// Drive root such as "d:\". Empty means no usable disc is known, and CdPlay searches again.
char g_drive[4];
int g_tracks = 0;
// The loop mode and track of the last request, kept so that a resume can ask for them again.
int g_cd_loop = 0;
int g_cd_track = 0;
int g_cd_playing_track = 0;
// The clock time at which the track's position was 0; a base of 0 means it has still to be
// measured.
DWORD g_position_base = 0;

MCIERROR MciCommand(MCIDEVICEID id, UINT message, DWORD flags, void* parms) {
  return mciSendCommandA(id, message, flags, reinterpret_cast<DWORD_PTR>(parms));
}

// Opens "cdaudio" on a drive root with the time format TMSF; 0 on failure.
MCIDEVICEID OpenCD(const char* root) {
  MCI_OPEN_PARMSA open{};
  open.lpstrDeviceType = "cdaudio";
  open.lpstrElementName = root;
  // MCI functions return 0 on success, so a nonzero result is the error.
  if (MciCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE | MCI_WAIT, &open)) return 0;
  MCI_SET_PARMS set{};
  // Needed by PlayTrack and the position query, which pack and unpack track, minute, second and
  // frame.
  set.dwTimeFormat = MCI_FORMAT_TMSF;
  if (MciCommand(open.wDeviceID, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, &set)) {
    MciCommand(open.wDeviceID, MCI_CLOSE, MCI_WAIT, nullptr);
    return 0;
  }
  return open.wDeviceID;
}

// Looks at the disc in a drive and takes the drive over, but only on success: a failed probe
// leaves g_drive and g_tracks as they were.
int ProbeCDDrive(const char* root) {
  if (!root || GetDriveTypeA(root) != DRIVE_CDROM) return 0;
  MCIDEVICEID id = OpenCD(root);
  if (!id) return 0;
  MCI_STATUS_PARMS status{};
  status.dwItem = MCI_STATUS_NUMBER_OF_TRACKS;
  DWORD tracks = 0;
  if (MciCommand(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, &status) == 0) tracks = static_cast<DWORD>(status.dwReturn);
  MciCommand(id, MCI_CLOSE, MCI_WAIT, nullptr);
  // A disc with a single track is not accepted as a music disc.
  if (tracks <= 1) return 0;
  std::memcpy(g_drive, root, 3);
  g_drive[3] = '\0';
  g_tracks = tracks > 50 ? 50 : static_cast<int>(tracks);
  return 1;
}

void SearchCDDrives() {
  g_drive[0] = '\0';
  char root[4] = "a:\\";
  for (char c = 'a'; c <= 'z'; ++c) {
    root[0] = c;
    if (ProbeCDDrive(root)) return;
  }
}

// Returns at once, and MCI posts MM_MCINOTIFY to the window when the range is over. Track 3 of 5
// plays from the start of 3 to the start of 4.
MCIERROR PlayTrack(HWND window, int track) {
  MCI_PLAY_PARMS play{};
  play.dwCallback = reinterpret_cast<DWORD_PTR>(window);
  play.dwFrom = MCI_MAKE_TMSF(static_cast<BYTE>(track), 0, 0, 0);
  DWORD flags = MCI_NOTIFY | MCI_FROM;
  // The last track plays to the end of the disc.
  if (track < g_tracks) {
    play.dwTo = MCI_MAKE_TMSF(static_cast<BYTE>(track + 1), 0, 0, 0);
    flags |= MCI_TO;
  }
  return MciCommand(g_device, MCI_PLAY, flags, &play);
}

void StopCD() {
  if (!g_playing.load()) return;
  if (g_device) {
    // An MCI error leaves device and flags as they are, so a later stop tries again.
    if (MciCommand(g_device, MCI_STOP, MCI_WAIT, nullptr)) return;
    if (MciCommand(g_device, MCI_CLOSE, MCI_WAIT, nullptr)) return;
    g_device = 0;
  }
  g_playing = false;
  g_paused = false;
}

LRESULT CdPlay(HWND window, int loop_mode, int track) {
  if (!g_drive[0]) SearchCDDrives();
  if (!g_drive[0] || track <= 0 || track > g_tracks) return 0;
  if (g_playing.load() && g_cd_playing_track == track) return 0;
  g_cd_loop = loop_mode;
  g_loop_mode = loop_mode;
  StopCD();
  g_cd_track = track;
  if (g_paused.load()) {
    g_playing = true;  // starts on resume
    return 0;
  }
  g_device = OpenCD(g_drive);
  if (!g_device || PlayTrack(window, track)) {
    // The disc went away or changed: search again next time.
    if (g_device) MciCommand(g_device, MCI_CLOSE, MCI_WAIT, nullptr);
    g_device = 0;
    g_drive[0] = '\0';
    return 0;
  }
  // Makes the next position query ask the device.
  g_position_base = 0;
  g_playing = true;
  g_cd_playing_track = track;
  return 1;
}

}  // namespace

LRESULT MusicCDProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SearchCDDrives();
      g_created = 1;
      g_playing = false;
      return 0;
    case WM_MUSIC_PLAY:
      return CdPlay(window, static_cast<int>(wParam), static_cast<int>(lParam));
    case MM_MCINOTIFY:
      // Only a track that played to its end is repeated; a stopped or replaced one notifies with
      // another code.
      if (wParam == MCI_NOTIFY_SUCCESSFUL && g_cd_loop != 0 && g_playing.load() && g_device) {
        PlayTrack(window, g_cd_track);
        g_position_base = 0;
      }
      return 0;
    case WM_MUSIC_STOP:
      StopCD();
      return 0;
    case WM_MUSIC_PAUSE: {
      bool pause = wParam != 0;
      if (pause == g_paused.load()) return 0;
      if (pause) {
        // A pause stops and closes the device. StopCD clears g_paused, so the flag is set after
        // it.
        StopCD();
        g_paused = true;
      } else {
        // Both flags are cleared first, or CdPlay would put the request off again or take the
        // track as already playing. The track starts from its beginning.
        g_paused = false;
        g_playing = false;
        SendMessageA(window, WM_MUSIC_PLAY, static_cast<WPARAM>(g_cd_loop), static_cast<LPARAM>(g_cd_track));
      }
      return 0;
    }
    case WM_MUSIC_POSITION: {
      if (!g_playing.load() || g_paused.load() || !g_device) return 0;
      DWORD now = timeGetTime();
      // The device is asked once, and after that the clock alone gives the position. Minute 1,
      // second 30, frame 15 is 60000 + 30000 + 200 = 90200 ms, at 75 frames a second.
      if (g_position_base == 0) {
        MCI_STATUS_PARMS status{};
        status.dwItem = MCI_STATUS_POSITION;
        if (MciCommand(g_device, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, &status)) return 0;
        DWORD tmsf = static_cast<DWORD>(status.dwReturn);
        g_position_base = now - (MCI_TMSF_MINUTE(tmsf) * 60000u + MCI_TMSF_SECOND(tmsf) * 1000u +
                                 MCI_TMSF_FRAME(tmsf) * 1000u / 75);
      }
      return static_cast<LRESULT>(now - g_position_base);
    }
    case WM_MUSIC_VOLUME:
      return 0;
    case WM_TIMER:
      // No volume on CD audio, so no fade: it ends at once.
      if (wParam == kFadeTimer) {
        g_fade_step = 0;
        KillTimer(window, kFadeTimer);
      }
      return 0;
    case WM_DESTROY:
      if (g_created) StopCD();
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

int CreateMusicWindow(HWND parent, int kind) {
  if (g_window) DestroyMusicWindow();
  if (kind != 0 && kind != 1) return 0;
  g_kind = kind;
  HINSTANCE instance = parent ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE)) : nullptr;
  WNDCLASSA wc{};
  wc.lpfnWndProc = kind == 0 ? MusicCDProc : MusicPCMProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  // WM_CREATE runs inside this call, so g_created is set before g_window is.
  g_window = CreateWindowExA(WS_EX_APPWINDOW, kClass, kClass, 0, 0, 0, 0, 0, parent, nullptr, instance, nullptr);
  if (!g_window) {
    UnregisterClassA(kClass, instance);
    g_created = 0;
    return 0;
  }
  return 1;
}

void DestroyMusicWindow() {
  if (!g_window) return;
  StopMusic();
  // Read while the window still exists.
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(g_window, GWLP_HINSTANCE));
  DestroyWindow(g_window);
  // Both kinds share the class name, so it has to go before the other procedure can be registered
  // under it.
  UnregisterClassA(kClass, instance);
  g_window = nullptr;
  g_created = 0;
}

int PlayMusic(int number, const char* path, int loopMode, int startNow) {
  CopyPath(g_request, path);
  if (!g_window) return 0;
  // Ends the old song and sets the fade's target volume at once.
  if (g_fade_step != 0) StopMusic();
  // Set before the play message, because CdPlay and the stream thread read it to decide whether to
  // start or wait.
  g_paused = !startNow;
  KillTimer(g_window, kFadeTimer);
  // Wave music gets the path; CD music gets a track number counted from 1, so number 0 is track 1.
  LPARAM l = g_kind == 1 ? reinterpret_cast<LPARAM>(g_request) : static_cast<LPARAM>(number + 1);
  return static_cast<int>(SendMessageA(g_window, WM_MUSIC_PLAY, static_cast<WPARAM>(loopMode), l));
}

void StopMusic() {
  g_fade_step = 0;
  if (!g_window) return;
  KillTimer(g_window, kFadeTimer);
  SendMessageA(g_window, WM_MUSIC_STOP, 0, 0);
  SendMessageA(g_window, WM_MUSIC_VOLUME, static_cast<WPARAM>(g_remembered), 0);
}

void PauseMusic(int pause) {
  if (g_window) SendMessageA(g_window, WM_MUSIC_PAUSE, static_cast<WPARAM>(pause), 0);
}

void SetMusicVolume(int volume) {
  // Remembered even without a window. A fade under way is not stopped and sets its own next value
  // on the following tick.
  g_remembered = volume;
  if (g_window) SendMessageA(g_window, WM_MUSIC_VOLUME, static_cast<WPARAM>(volume), 0);
}

// Works in ticks of 50 ms, at least one: from 100 to 30 in 500 ms is 10 ticks of -7. The target
// also becomes the remembered volume.
void FadeMusic(int milliseconds, int target) {
  if (!g_created) return;
  int ticks = milliseconds / 50;
  if (ticks < 1) ticks = 1;
  int current = g_volume.load();
  g_fade_step = static_cast<float>(target - current) / static_cast<float>(ticks);
  g_fade_value = static_cast<float>(current);
  g_fade_target = target;
  g_remembered = target;
  SetTimer(g_window, kFadeTimer, 50, nullptr);
}

int IsMusicFading() { return g_fade_step != 0; }
int IsMusicWindowOpen() { return g_created; }
int IsMusicPlaying() { return g_playing.load() && !g_paused.load(); }
int GetMusicLoopMode() { return g_loop_mode.load(); }

DWORD GetMusicPosition() {
  if (!g_window) return 0;
  return static_cast<DWORD>(SendMessageA(g_window, WM_MUSIC_POSITION, 0, 0));
}

// A successful check also makes this drive the one that later tracks play from.
int CheckMusicCD(const char* root) {
  if (!g_created || g_kind != 0) return 0;
  return ProbeCDDrive(root);
}

void HoldMusicStreamForTest(bool on) { g_held = on; }
int MusicStreamThreadsForTest() { return g_threads.load(); }
// A wait of 0 ms that times out means the thread has not ended.
bool IsMusicStreamRunningForTest() { return g_thread && WaitForSingleObject(g_thread, 0) == WAIT_TIMEOUT; }
