// The string interface of MCI, read into the command interface's parameter blocks, and the texts
// of the MCI errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mci/internal.h"
#include "platform/mci/mci.h"

namespace win {

namespace {

// Changes only the ASCII letters A to Z and passes other bytes through untouched, so the result
// does not depend on the locale. Keywords are compared after this call.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Splits at blanks; a double-quoted word keeps its blanks.
bool Words(const char* text, std::vector<std::string>& words) {
  // Each branch moves p past what it has read, so the loop has no step of its own.
  for (const char* p = text; *p;) {
    if (*p == ' ' || *p == '\t') {
      ++p;
      continue;
    }
    std::string w;
    if (*p == '"') {
      // A quote opens a quoted word only where a word begins. Inside a bare word it is an ordinary
      // character, so ab"c d" splits into ab"c and d".
      const char* end = std::strchr(p + 1, '"');
      if (!end) return false;
      w.assign(p + 1, end);
      // The closing quote ends the word even with no blank after it, and an empty pair of quotes
      // still gives an empty word.
      p = end + 1;
    } else {
      while (*p && *p != ' ' && *p != '\t') w += *p++;
    }
    words.push_back(w);
  }
  return true;
}

// Reads unsigned decimal digits only, with no sign or blanks. The limit of ten characters keeps v
// far below the 64-bit limit, so the range test afterwards is exact: 4294967295 passes and
// 4294967296 fails. On failure value is left as it was.
bool Number(const std::string& s, DWORD& value) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<DWORD>(v);
  return true;
}

// A position written in the device's time format: "t:m:s:f" (TMSF), "m:s:f" (MSF) or milliseconds;
// fields left out are 0.
bool Position(const std::string& s, DWORD format, DWORD& value) {
  if (format == MCI_FORMAT_MILLISECONDS) return Number(s, value);
  std::vector<DWORD> parts;
  size_t at = 0;
  for (;;) {
    size_t colon = s.find(':', at);
    DWORD v = 0;
    // Each field is packed into one byte, hence the limit of 255. An empty field, as in "2::5" or
    // after a trailing colon, fails because Number refuses empty text.
    if (!Number(s.substr(at, colon == std::string::npos ? std::string::npos : colon - at), v) || v > 255)
      return false;
    parts.push_back(v);
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  // A fourth field exists only in TMSF. In MSF it would land in the top byte, which that format
  // does not use.
  size_t most = format == MCI_FORMAT_TMSF ? 4 : 3;
  if (parts.size() > most) return false;
  // Padding to four entries makes the packing below valid for short input. The first field goes to
  // the low byte: "2:0:30" in TMSF becomes 2, 0, 30, 0 and so 0x001E0002, while "2:30" in MSF
  // becomes 0x00001E02.
  parts.resize(4, 0);
  value = parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24);
  return true;
}

// Copies the whole text with its terminator or nothing at all. A caller that gives no buffer wants
// no answer, which counts as success. It runs after the command itself has succeeded, so the
// overflow error concerns the text only.
MCIERROR Answer(const std::string& text, LPSTR out, UINT room) {
  if (!out || room == 0) return 0;
  if (text.size() + 1 > room) return MCIERR_PARAM_OVERFLOW;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// Any value other than TMSF and MSF reads as milliseconds; these three are the formats the "set"
// command accepts.
std::string TimeFormatName(DWORD f) {
  return f == MCI_FORMAT_TMSF ? "tmsf" : f == MCI_FORMAT_MSF ? "msf" : "milliseconds";
}

// The reverse of Position: 0x001E0002 in TMSF gives "02:00:30:00". Fields are padded to two
// digits, and milliseconds are written as a plain number.
std::string PositionText(DWORD v, DWORD format) {
  char buf[32];
  if (format == MCI_FORMAT_TMSF)
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u:%02u", MCI_TMSF_TRACK(v), MCI_TMSF_MINUTE(v), MCI_TMSF_SECOND(v),
                  MCI_TMSF_FRAME(v));
  else if (format == MCI_FORMAT_MSF)
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", MCI_MSF_MINUTE(v), MCI_MSF_SECOND(v), MCI_MSF_FRAME(v));
  else
    std::snprintf(buf, sizeof buf, "%u", v);
  return buf;
}

}  // namespace

MCIERROR mciSendStringA(LPCSTR lpstrCommand, LPSTR lpstrReturnString, UINT uReturnLength, HWND hwndCallback) {
  // Emptied before the first check, so the error returns below leave an empty string and not the
  // caller's old text.
  if (lpstrReturnString && uReturnLength) lpstrReturnString[0] = '\0';
  if (!lpstrCommand) return MCIERR_MISSING_COMMAND_STRING;
  std::vector<std::string> w;
  if (!Words(lpstrCommand, w)) return MCIERR_NO_CLOSING_QUOTE;
  if (w.empty()) return MCIERR_MISSING_COMMAND_STRING;
  std::string verb = Lower(w[0]);
  if (w.size() < 2) return MCIERR_MISSING_DEVICE_NAME;
  // The name keeps its case here, whereas the verb and the later words are lowered.
  const std::string& name = w[1];
  DWORD_PTR callback = reinterpret_cast<DWORD_PTR>(hwndCallback);
  DWORD_PTR flags = 0;
  size_t i = 2;
  // "notify" and "wait" may stand anywhere after the device name.
  std::vector<std::string> rest;
  // The two flags are taken out wherever they stand, so the branches below can rely on the
  // position of the words in rest. Those words are lower case, the alias of an "open" included.
  for (; i < w.size(); ++i) {
    std::string k = Lower(w[i]);
    if (k == "notify") flags |= MCI_NOTIFY;
    else if (k == "wait") flags |= MCI_WAIT;
    else rest.push_back(k);
  }

  if (verb == "open") {
    MCI_OPEN_PARMSA p{};
    p.dwCallback = callback;
    // p holds pointers into these strings and into element, so they must stay alive and unchanged
    // until mciSendCommandA returns.
    std::string type, alias;
    for (size_t k = 0; k < rest.size(); ++k) {
      if (rest[k] == "shareable") {
        flags |= MCI_OPEN_SHAREABLE;
      } else if ((rest[k] == "type" || rest[k] == "alias") && k + 1 < rest.size()) {
        (rest[k] == "type" ? type : alias) = rest[k + 1];
        ++k;
      } else if (rest[k] == "type" || rest[k] == "alias") {
        return MCIERR_MISSING_STRING_ARGUMENT;
      } else {
        return MCIERR_UNRECOGNIZED_KEYWORD;
      }
    }
    std::string element;
    if (type.empty()) {
      type = name;  // "open cdaudio"
    } else {
      element = name;  // "open e: type cdaudio"
      flags |= MCI_OPEN_ELEMENT;
    }
    // The type is passed as a name, not as a number, so MCI_OPEN_TYPE_ID must stay unset.
    flags |= MCI_OPEN_TYPE;
    p.lpstrDeviceType = type.c_str();
    p.lpstrElementName = element.c_str();
    if (!alias.empty()) {
      flags |= MCI_OPEN_ALIAS;
      p.lpstrAlias = alias.c_str();
    }
    // No device exists yet, so the id passed is 0; the new one comes back in p.wDeviceID and
    // becomes the answer in decimal.
    MCIERROR e = mciSendCommandA(0, MCI_OPEN, flags, reinterpret_cast<DWORD_PTR>(&p));
    if (e) return e;
    return Answer(std::to_string(p.wDeviceID), lpstrReturnString, uReturnLength);
  }

  // Every verb but "open" needs a device that is already known; an id of 0 means the name was not
  // found.
  MCIDEVICEID id = Lower(name) == "all" ? MCI_ALL_DEVICE_ID : mci::detail::FindAlias(name);
  if (!id) return MCIERR_INVALID_DEVICE_NAME;
  // Positions in the command are read, and those in the answer written, in the device's own
  // format. "all" has no single device to ask and keeps MSF.
  DWORD format = MCI_FORMAT_MSF;
  if (id != MCI_ALL_DEVICE_ID) mci::detail::TimeFormatOf(id, format);

  if (verb == "close" || verb == "stop") {
    if (!rest.empty()) return MCIERR_UNRECOGNIZED_KEYWORD;
    MCI_GENERIC_PARMS p{callback};
    return mciSendCommandA(id, verb == "close" ? MCI_CLOSE : MCI_STOP, flags, reinterpret_cast<DWORD_PTR>(&p));
  }
  if (verb == "play") {
    MCI_PLAY_PARMS p{};
    p.dwCallback = callback;
    // The words come in pairs of keyword and value, and a repeated keyword overwrites the earlier
    // value. In TMSF "from 2 to 3" packs to 2 and 3, the starts of those tracks, so track 2 alone
    // is played.
    for (size_t k = 0; k < rest.size(); k += 2) {
      if (rest[k] != "from" && rest[k] != "to") return MCIERR_UNRECOGNIZED_KEYWORD;
      if (k + 1 >= rest.size()) return MCIERR_MISSING_PARAMETER;
      DWORD v = 0;
      if (!Position(rest[k + 1], format, v)) return MCIERR_BAD_INTEGER;
      if (rest[k] == "from") {
        flags |= MCI_FROM;
        p.dwFrom = v;
      } else {
        flags |= MCI_TO;
        p.dwTo = v;
      }
    }
    return mciSendCommandA(id, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&p));
  }
  if (verb == "seek") {
    MCI_SEEK_PARMS p{};
    p.dwCallback = callback;
    // Exactly two words are accepted, so a missing target and surplus words give the same error.
    if (rest.size() != 2 || rest[0] != "to") return MCIERR_MISSING_PARAMETER;
    if (rest[1] == "start") flags |= MCI_SEEK_TO_START;
    else if (rest[1] == "end") flags |= MCI_SEEK_TO_END;
    else if (Position(rest[1], format, p.dwTo)) flags |= MCI_TO;
    else return MCIERR_BAD_INTEGER;
    return mciSendCommandA(id, MCI_SEEK, flags, reinterpret_cast<DWORD_PTR>(&p));
  }
  if (verb == "set") {
    MCI_SET_PARMS p{};
    p.dwCallback = callback;
    if (rest.size() != 3 || rest[0] != "time" || rest[1] != "format") return MCIERR_UNRECOGNIZED_KEYWORD;
    const std::string& f = rest[2];
    if (f == "tmsf") p.dwTimeFormat = MCI_FORMAT_TMSF;
    else if (f == "msf") p.dwTimeFormat = MCI_FORMAT_MSF;
    else if (f == "milliseconds" || f == "ms") p.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
    else return MCIERR_BAD_TIME_FORMAT;
    return mciSendCommandA(id, MCI_SET, flags | MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&p));
  }
  if (verb == "status") {
    MCI_STATUS_PARMS p{};
    p.dwCallback = callback;
    flags |= MCI_STATUS_ITEM;
    // The item's words, then "track n" where the item takes one.
    std::string item;
    // The item's words are joined with single blanks up to the word "track", which must be
    // followed by one number and nothing more. "length track 3" gives the item "length" and
    // dwTrack 3; "tracks" is a different word and does not end the item.
    size_t k = 0;
    for (; k < rest.size() && rest[k] != "track"; ++k) item += (item.empty() ? "" : " ") + rest[k];
    if (k < rest.size()) {
      if (k + 1 >= rest.size() || !Number(rest[k + 1], p.dwTrack) || k + 2 != rest.size()) return MCIERR_BAD_INTEGER;
      flags |= MCI_TRACK;
    }
    // Says how the number in dwReturn is turned into text once the command has succeeded; Plain
    // writes it in decimal.
    enum Kind { Plain, Pos, Len, Mode, Bool, Format, Type } kind = Plain;
    if (item == "length") { p.dwItem = MCI_STATUS_LENGTH; kind = Len; }
    else if (item == "position") { p.dwItem = MCI_STATUS_POSITION; kind = Pos; }
    else if (item == "start position") { p.dwItem = MCI_STATUS_POSITION; flags |= MCI_STATUS_START; kind = Pos; }
    else if (item == "number of tracks") p.dwItem = MCI_STATUS_NUMBER_OF_TRACKS;
    else if (item == "mode") { p.dwItem = MCI_STATUS_MODE; kind = Mode; }
    else if (item == "media present") { p.dwItem = MCI_STATUS_MEDIA_PRESENT; kind = Bool; }
    else if (item == "ready") { p.dwItem = MCI_STATUS_READY; kind = Bool; }
    else if (item == "time format") { p.dwItem = MCI_STATUS_TIME_FORMAT; kind = Format; }
    else if (item == "current track") p.dwItem = MCI_STATUS_CURRENT_TRACK;
    else if (item == "type") { p.dwItem = MCI_CDA_STATUS_TYPE_TRACK; kind = Type; }
    else return item.empty() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
    MCIERROR e = mciSendCommandA(id, MCI_STATUS, flags, reinterpret_cast<DWORD_PTR>(&p));
    if (e) return e;
    DWORD v = static_cast<DWORD>(p.dwReturn);
    std::string text;
    switch (kind) {
      case Pos: text = PositionText(v, format); break;
      // A length belongs to no track, so under TMSF it is read as MSF: 0x00001E03 gives
      // "03:30:00".
      case Len: text = PositionText(v, format == MCI_FORMAT_TMSF ? MCI_FORMAT_MSF : format); break;
      // Modes other than play and pause, seeking among them, read as "stopped".
      case Mode: text = v == MCI_MODE_PLAY ? "playing" : v == MCI_MODE_PAUSE ? "paused" : "stopped"; break;
      case Bool: text = v ? "true" : "false"; break;
      case Format: text = TimeFormatName(v); break;
      case Type: text = v == MCI_CDA_TRACK_AUDIO ? "audio" : "other"; break;
      default: text = std::to_string(v); break;
    }
    return Answer(text, lpstrReturnString, uReturnLength);
  }
  // The device name is looked up before the verb is judged, so an unknown verb with an unknown
  // name answers MCIERR_INVALID_DEVICE_NAME instead.
  return MCIERR_UNRECOGNIZED_COMMAND;
}

BOOL mciGetErrorStringA(MCIERROR mcierr, LPSTR pszText, UINT cchText) {
  struct Entry {
    MCIERROR code;
    const char* text;
  };
  // Searched from the top by code. A code without a row here answers FALSE, so a new error needs
  // its own entry; 0 has one and counts as found.
  static const Entry kTexts[] = {
      {0, "The specified command was carried out."},
      {MCIERR_INVALID_DEVICE_ID, "Invalid MCI device ID. Use the ID returned when opening the MCI device."},
      {MCIERR_UNRECOGNIZED_KEYWORD, "The driver cannot recognize the specified command parameter."},
      {MCIERR_UNRECOGNIZED_COMMAND, "The driver cannot recognize the specified command."},
      {MCIERR_HARDWARE, "There is a problem with your media device. Make sure it is working correctly."},
      {MCIERR_INVALID_DEVICE_NAME, "The specified device is not open or is not recognized by MCI."},
      {MCIERR_OUT_OF_MEMORY, "Not enough memory available for this task."},
      {MCIERR_DEVICE_OPEN, "The device name is already being used as an alias by this application."},
      {MCIERR_CANNOT_LOAD_DRIVER, "The specified device driver could not be loaded."},
      {MCIERR_MISSING_COMMAND_STRING, "No command was specified."},
      {MCIERR_PARAM_OVERFLOW, "The output string was too large to fit in the return buffer."},
      {MCIERR_MISSING_STRING_ARGUMENT, "The specified command requires a character-string parameter."},
      {MCIERR_BAD_INTEGER, "The specified integer is invalid for this command."},
      {MCIERR_MISSING_PARAMETER, "The specified command requires a parameter."},
      {MCIERR_UNSUPPORTED_FUNCTION, "The MCI device you are using does not support the specified command."},
      {MCIERR_FILE_NOT_FOUND, "Cannot find the specified file."},
      {MCIERR_DEVICE_NOT_READY, "The device driver is not ready."},
      {MCIERR_INTERNAL, "A problem occurred in initializing MCI."},
      {MCIERR_CANNOT_USE_ALL, "The device name \"all\" is not allowed for this command."},
      {MCIERR_EXTENSION_NOT_FOUND, "Cannot determine the device type from the given filename extension."},
      {MCIERR_OUTOFRANGE, "The specified parameter is out of range for the specified command."},
      {MCIERR_FLAGS_NOT_COMPATIBLE, "The specified parameters cannot be used together."},
      {MCIERR_DUPLICATE_ALIAS, "The specified alias is already being used in this application."},
      {MCIERR_MUST_USE_SHAREABLE, "The device is already in use. Open it with the shareable parameter."},
      {MCIERR_MISSING_DEVICE_NAME, "The specified command requires an alias, file, driver, or device name."},
      {MCIERR_BAD_TIME_FORMAT, "The specified value for the time format is invalid."},
      {MCIERR_NO_CLOSING_QUOTE, "A closing double-quotation mark is missing from the parameter value."},
      {MCIERR_INVALID_FILE, "The specified file cannot be played on the specified MCI device."},
      {MCIERR_NULL_PARAMETER_BLOCK, "A null parameter block was passed to MCI."},
  };
  if (pszText && cchText) pszText[0] = '\0';
  for (const Entry& e : kTexts) {
    if (e.code != mcierr) continue;
    // A text too long for the buffer is cut and still terminated, and the result stays TRUE,
    // unlike Answer, which refuses. With no buffer the call only tells whether the code has a
    // text.
    if (pszText && cchText) std::snprintf(pszText, cchText, "%s", e.text);
    return TRUE;
  }
  return FALSE;
}

}  // namespace win
