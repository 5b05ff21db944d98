// The Media Control Interface for CD audio: the "cdaudio" device through mciSendCommandA and
// mciSendStringA, its notifications (MM_MCINOTIFY) and error texts.
//
// This machine has no CD drive: opening "cdaudio" fails with MCIERR_HARDWARE, and naming a
// drive that is not a CD drive fails with MCIERR_INVALID_FILE. Tests install fake drives
// (win::mci::InstallFakeCdDrive below) whose tracks are taken from files; such a drive plays in
// silence, keeping its position by the clock (timeGetTime), and GetDriveTypeA reports it as
// DRIVE_CDROM.
//
// Behaviour worth knowing:
// - Devices: only "cdaudio" (by name, or MCI_OPEN_TYPE_ID with MCI_DEVTYPE_CD_AUDIO). Without
//   an element the lowest CD drive is opened; the element names a drive ("E:", "E:\"). A drive
//   is one device: every shareable open of it sees the same play. Opening a drive that is open
//   already needs MCI_OPEN_SHAREABLE on both opens (MCIERR_MUST_USE_SHAREABLE).
// - Commands: MCI_OPEN, MCI_CLOSE, MCI_PLAY, MCI_STOP, MCI_SEEK, MCI_SET (MCI_SET_TIME_FORMAT:
//   milliseconds, MSF, TMSF), MCI_STATUS (length, position, number of tracks, mode, media
//   present, time format, ready, current track, MCI_CDA_STATUS_TYPE_TRACK). Other commands
//   answer MCIERR_UNSUPPORTED_FUNCTION.
// - Times: TMSF positions count from the start of their track; MSF and milliseconds from the
//   start of the disc, whose first track begins after the 2-second lead-in (00:02:00). A play
//   without MCI_TO runs to the end of the disc; one without MCI_FROM starts where the disc is.
// - Notification, as MCI does it: a play with MCI_NOTIFY posts MM_MCINOTIFY (wParam
//   MCI_NOTIFY_SUCCESSFUL, lParam the device id) to dwCallback's window when it reaches its end.
//   A command that ends or replaces that play (play, stop, seek, close) posts
//   MCI_NOTIFY_ABORTED for it instead; another command asking for notification posts
//   MCI_NOTIFY_SUPERSEDED for it and takes over. Commands that finish at once post
//   MCI_NOTIFY_SUCCESSFUL for themselves when asked. A play with MCI_WAIT returns at its end.
#pragma once

#include <string>
#include <vector>

#include "platform/win/mmsystem.h"
#include "platform/win/types.h"

namespace win {

using MCIERROR = DWORD;
using MCIDEVICEID = UINT;

constexpr MCIDEVICEID MCI_ALL_DEVICE_ID = 0xFFFFFFFFu;

// --- Messages and notification -------------------------------------------------------------------

constexpr UINT MM_MCINOTIFY = 0x03B9;
constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr WPARAM MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr WPARAM MCI_NOTIFY_ABORTED = 0x0004;
constexpr WPARAM MCI_NOTIFY_FAILURE = 0x0008;

// --- Commands -------------------------------------------------------------------------------------

constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_ESCAPE = 0x0805;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_SEEK = 0x0807;
constexpr UINT MCI_STOP = 0x0808;
constexpr UINT MCI_PAUSE = 0x0809;
constexpr UINT MCI_INFO = 0x080A;
constexpr UINT MCI_GETDEVCAPS = 0x080B;
constexpr UINT MCI_SPIN = 0x080C;
constexpr UINT MCI_SET = 0x080D;
constexpr UINT MCI_STEP = 0x080E;
constexpr UINT MCI_RECORD = 0x080F;
constexpr UINT MCI_SYSINFO = 0x0810;
constexpr UINT MCI_BREAK = 0x0811;
constexpr UINT MCI_SAVE = 0x0813;
constexpr UINT MCI_STATUS = 0x0814;
constexpr UINT MCI_CUE = 0x0830;
constexpr UINT MCI_LOAD = 0x0850;
constexpr UINT MCI_RESUME = 0x0855;

// Flags of every command.
constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_TO = 0x00000008;
constexpr DWORD MCI_TRACK = 0x00000010;

// MCI_OPEN
constexpr DWORD MCI_OPEN_SHAREABLE = 0x00000100;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_ALIAS = 0x00000400;
constexpr DWORD MCI_OPEN_ELEMENT_ID = 0x00000800;
constexpr DWORD MCI_OPEN_TYPE_ID = 0x00001000;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;

// MCI_SEEK
constexpr DWORD MCI_SEEK_TO_START = 0x00000100;
constexpr DWORD MCI_SEEK_TO_END = 0x00000200;

// MCI_STATUS
constexpr DWORD MCI_STATUS_ITEM = 0x00000100;
constexpr DWORD MCI_STATUS_START = 0x00000200;
constexpr DWORD MCI_STATUS_LENGTH = 0x00000001;
constexpr DWORD MCI_STATUS_POSITION = 0x00000002;
constexpr DWORD MCI_STATUS_NUMBER_OF_TRACKS = 0x00000003;
constexpr DWORD MCI_STATUS_MODE = 0x00000004;
constexpr DWORD MCI_STATUS_MEDIA_PRESENT = 0x00000005;
constexpr DWORD MCI_STATUS_TIME_FORMAT = 0x00000006;
constexpr DWORD MCI_STATUS_READY = 0x00000007;
constexpr DWORD MCI_STATUS_CURRENT_TRACK = 0x00000008;
constexpr DWORD MCI_CDA_STATUS_TYPE_TRACK = 0x00004001;
constexpr DWORD MCI_CDA_TRACK_AUDIO = 1088;
constexpr DWORD MCI_CDA_TRACK_OTHER = 1089;

// MCI_SET
constexpr DWORD MCI_SET_DOOR_OPEN = 0x00000100;
constexpr DWORD MCI_SET_DOOR_CLOSED = 0x00000200;
constexpr DWORD MCI_SET_TIME_FORMAT = 0x00000400;
constexpr DWORD MCI_SET_AUDIO = 0x00000800;
constexpr DWORD MCI_SET_VIDEO = 0x00001000;
constexpr DWORD MCI_SET_ON = 0x00002000;
constexpr DWORD MCI_SET_OFF = 0x00004000;

// Time formats.
constexpr DWORD MCI_FORMAT_MILLISECONDS = 0;
constexpr DWORD MCI_FORMAT_HMS = 1;
constexpr DWORD MCI_FORMAT_MSF = 2;
constexpr DWORD MCI_FORMAT_FRAMES = 3;
constexpr DWORD MCI_FORMAT_SMPTE_24 = 4;
constexpr DWORD MCI_FORMAT_SMPTE_25 = 5;
constexpr DWORD MCI_FORMAT_SMPTE_30 = 6;
constexpr DWORD MCI_FORMAT_SMPTE_30DROP = 7;
constexpr DWORD MCI_FORMAT_BYTES = 8;
constexpr DWORD MCI_FORMAT_SAMPLES = 9;
constexpr DWORD MCI_FORMAT_TMSF = 10;

// Modes (MCI_STATUS_MODE).
constexpr DWORD MCI_STRING_OFFSET = 512;
constexpr DWORD MCI_MODE_NOT_READY = MCI_STRING_OFFSET + 12;
constexpr DWORD MCI_MODE_STOP = MCI_STRING_OFFSET + 13;
constexpr DWORD MCI_MODE_PLAY = MCI_STRING_OFFSET + 14;
constexpr DWORD MCI_MODE_RECORD = MCI_STRING_OFFSET + 15;
constexpr DWORD MCI_MODE_SEEK = MCI_STRING_OFFSET + 16;
constexpr DWORD MCI_MODE_PAUSE = MCI_STRING_OFFSET + 17;
constexpr DWORD MCI_MODE_OPEN = MCI_STRING_OFFSET + 18;

// Device types (MCI_OPEN_TYPE_ID).
constexpr DWORD MCI_DEVTYPE_VCR = 513;
constexpr DWORD MCI_DEVTYPE_VIDEODISC = 514;
constexpr DWORD MCI_DEVTYPE_OVERLAY = 515;
constexpr DWORD MCI_DEVTYPE_CD_AUDIO = 516;
constexpr DWORD MCI_DEVTYPE_DAT = 517;
constexpr DWORD MCI_DEVTYPE_SCANNER = 518;
constexpr DWORD MCI_DEVTYPE_ANIMATION = 519;
constexpr DWORD MCI_DEVTYPE_DIGITAL_VIDEO = 520;
constexpr DWORD MCI_DEVTYPE_OTHER = 521;
constexpr DWORD MCI_DEVTYPE_WAVEFORM_AUDIO = 522;
constexpr DWORD MCI_DEVTYPE_SEQUENCER = 523;

// TMSF and MSF packing: track, minutes, seconds, frames (1/75 s) from the low byte up.
constexpr DWORD MCI_MAKE_TMSF(BYTE t, BYTE m, BYTE s, BYTE f) {
  return static_cast<DWORD>(t) | (static_cast<DWORD>(m) << 8) | (static_cast<DWORD>(s) << 16) |
         (static_cast<DWORD>(f) << 24);
}
constexpr BYTE MCI_TMSF_TRACK(DWORD v) { return static_cast<BYTE>(v); }
constexpr BYTE MCI_TMSF_MINUTE(DWORD v) { return static_cast<BYTE>(v >> 8); }
constexpr BYTE MCI_TMSF_SECOND(DWORD v) { return static_cast<BYTE>(v >> 16); }
constexpr BYTE MCI_TMSF_FRAME(DWORD v) { return static_cast<BYTE>(v >> 24); }
constexpr DWORD MCI_MAKE_MSF(BYTE m, BYTE s, BYTE f) {
  return static_cast<DWORD>(m) | (static_cast<DWORD>(s) << 8) | (static_cast<DWORD>(f) << 16);
}
constexpr BYTE MCI_MSF_MINUTE(DWORD v) { return static_cast<BYTE>(v); }
constexpr BYTE MCI_MSF_SECOND(DWORD v) { return static_cast<BYTE>(v >> 8); }
constexpr BYTE MCI_MSF_FRAME(DWORD v) { return static_cast<BYTE>(v >> 16); }

// --- Errors ---------------------------------------------------------------------------------------

constexpr MCIERROR MCIERR_BASE = 256;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
constexpr MCIERROR MCIERR_UNRECOGNIZED_KEYWORD = MCIERR_BASE + 3;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 6;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
constexpr MCIERROR MCIERR_OUT_OF_MEMORY = MCIERR_BASE + 8;
constexpr MCIERROR MCIERR_DEVICE_OPEN = MCIERR_BASE + 9;
constexpr MCIERROR MCIERR_CANNOT_LOAD_DRIVER = MCIERR_BASE + 10;
constexpr MCIERROR MCIERR_MISSING_COMMAND_STRING = MCIERR_BASE + 11;
constexpr MCIERROR MCIERR_PARAM_OVERFLOW = MCIERR_BASE + 12;
constexpr MCIERROR MCIERR_MISSING_STRING_ARGUMENT = MCIERR_BASE + 13;
constexpr MCIERROR MCIERR_BAD_INTEGER = MCIERR_BASE + 14;
constexpr MCIERROR MCIERR_PARSER_INTERNAL = MCIERR_BASE + 15;
constexpr MCIERROR MCIERR_DRIVER_INTERNAL = MCIERR_BASE + 16;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 19;
constexpr MCIERROR MCIERR_DEVICE_NOT_READY = MCIERR_BASE + 20;
constexpr MCIERROR MCIERR_INTERNAL = MCIERR_BASE + 21;
constexpr MCIERROR MCIERR_DRIVER = MCIERR_BASE + 22;
constexpr MCIERROR MCIERR_CANNOT_USE_ALL = MCIERR_BASE + 23;
constexpr MCIERROR MCIERR_MULTIPLE = MCIERR_BASE + 24;
constexpr MCIERROR MCIERR_EXTENSION_NOT_FOUND = MCIERR_BASE + 25;
constexpr MCIERROR MCIERR_OUTOFRANGE = MCIERR_BASE + 26;
constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28;
constexpr MCIERROR MCIERR_FILE_NOT_SAVED = MCIERR_BASE + 30;
constexpr MCIERROR MCIERR_DEVICE_TYPE_REQUIRED = MCIERR_BASE + 31;
constexpr MCIERROR MCIERR_DEVICE_LOCKED = MCIERR_BASE + 32;
constexpr MCIERROR MCIERR_DUPLICATE_ALIAS = MCIERR_BASE + 33;
constexpr MCIERROR MCIERR_BAD_CONSTANT = MCIERR_BASE + 34;
constexpr MCIERROR MCIERR_MUST_USE_SHAREABLE = MCIERR_BASE + 35;
constexpr MCIERROR MCIERR_MISSING_DEVICE_NAME = MCIERR_BASE + 36;
constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = MCIERR_BASE + 37;
constexpr MCIERROR MCIERR_NO_CLOSING_QUOTE = MCIERR_BASE + 38;
constexpr MCIERROR MCIERR_DUPLICATE_FLAGS = MCIERR_BASE + 39;
constexpr MCIERROR MCIERR_INVALID_FILE = MCIERR_BASE + 40;
constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 41;
constexpr MCIERROR MCIERR_UNNAMED_RESOURCE = MCIERR_BASE + 42;
constexpr MCIERROR MCIERR_NEW_REQUIRES_ALIAS = MCIERR_BASE + 43;
constexpr MCIERROR MCIERR_NOTIFY_ON_AUTO_OPEN = MCIERR_BASE + 44;
constexpr MCIERROR MCIERR_NO_ELEMENT_ALLOWED = MCIERR_BASE + 45;
constexpr MCIERROR MCIERR_NONAPPLICABLE_FUNCTION = MCIERR_BASE + 46;
constexpr MCIERROR MCIERR_ILLEGAL_FOR_AUTO_OPEN = MCIERR_BASE + 47;
constexpr MCIERROR MCIERR_FILENAME_REQUIRED = MCIERR_BASE + 48;
constexpr MCIERROR MCIERR_EXTRA_CHARACTERS = MCIERR_BASE + 49;
constexpr MCIERROR MCIERR_DEVICE_NOT_INSTALLED = MCIERR_BASE + 50;
constexpr MCIERROR MCIERR_GET_CD = MCIERR_BASE + 51;
constexpr MCIERROR MCIERR_SET_CD = MCIERR_BASE + 52;
constexpr MCIERROR MCIERR_SET_DRIVE = MCIERR_BASE + 53;
constexpr MCIERROR MCIERR_DEVICE_LENGTH = MCIERR_BASE + 54;
constexpr MCIERROR MCIERR_DEVICE_ORD_LENGTH = MCIERR_BASE + 55;
constexpr MCIERROR MCIERR_NO_INTEGER = MCIERR_BASE + 56;

// --- Parameter blocks ------------------------------------------------------------------------------

struct MCI_GENERIC_PARMS {
  DWORD_PTR dwCallback;  // the window (HWND) that MCI_NOTIFY notifies
};
using LPMCI_GENERIC_PARMS = MCI_GENERIC_PARMS*;

struct MCI_OPEN_PARMSA {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;  // out
  LPCSTR lpstrDeviceType;  // a name, or with MCI_OPEN_TYPE_ID the type number in the low word
  LPCSTR lpstrElementName;
  LPCSTR lpstrAlias;
};
using MCI_OPEN_PARMS = MCI_OPEN_PARMSA;
using LPMCI_OPEN_PARMSA = MCI_OPEN_PARMSA*;
using LPMCI_OPEN_PARMS = MCI_OPEN_PARMSA*;

struct MCI_PLAY_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwFrom;
  DWORD dwTo;
};
using LPMCI_PLAY_PARMS = MCI_PLAY_PARMS*;

struct MCI_SEEK_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTo;
};
using LPMCI_SEEK_PARMS = MCI_SEEK_PARMS*;

struct MCI_SET_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTimeFormat;
  DWORD dwAudio;
};
using LPMCI_SET_PARMS = MCI_SET_PARMS*;

struct MCI_STATUS_PARMS {
  DWORD_PTR dwCallback;
  DWORD_PTR dwReturn;
  DWORD dwItem;
  DWORD dwTrack;
};
using LPMCI_STATUS_PARMS = MCI_STATUS_PARMS*;

// --- Functions --------------------------------------------------------------------------------------

// dwParam is the address of the command's parameter block.
MCIERROR mciSendCommandA(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam);
inline MCIERROR mciSendCommand(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam) {
  return mciSendCommandA(IDDevice, uMsg, fdwCommand, dwParam);
}
// The string form of the same commands ("open cdaudio alias cd shareable", "set cd time format
// tmsf", "status cd number of tracks", "play cd from 2 to 3 notify", "stop cd", "close cd");
// "notify" notifies hwndCallback.
MCIERROR mciSendStringA(LPCSTR lpstrCommand, LPSTR lpstrReturnString, UINT uReturnLength, HWND hwndCallback);
inline MCIERROR mciSendString(LPCSTR lpstrCommand, LPSTR lpstrReturnString, UINT uReturnLength,
                              HWND hwndCallback) {
  return mciSendStringA(lpstrCommand, lpstrReturnString, uReturnLength, hwndCallback);
}
// FALSE (and an empty text) for a number that is no MCI error.
BOOL mciGetErrorStringA(MCIERROR mcierr, LPSTR pszText, UINT cchText);
inline BOOL mciGetErrorString(MCIERROR mcierr, LPSTR pszText, UINT cchText) {
  return mciGetErrorStringA(mcierr, pszText, cchText);
}

// --- Not Windows: CD drives for tests ----------------------------------------------------------------

namespace mci {

// A disc in drive `letter` whose tracks are the given files (Linux paths), in order: a WAV file
// is an audio track as long as its sound, any other file a data track of its size read as CD
// audio bytes (176400 a second). Replaces a fake drive of that letter; false (and nothing
// installed) for a bad letter, no tracks or more than 99, or an unreadable file.
bool InstallFakeCdDrive(char letter, const std::vector<std::string>& track_files);
// Removes the drive (its devices are closed without notifications).
void RemoveFakeCdDrive(char letter);
void RemoveAllFakeCdDrives();

}  // namespace mci

}  // namespace win
