// The game's settings: HKEY_CURRENT_USER\Software\<maker>\<title>\<section>. Each call opens or
// creates the key, does its one thing and closes it again; nothing is cached, so a value written
// by a dialog is what the next read sees.
#include "engine/files/settings.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win/using.h"

const char* const kSettingsMaker = "Brackwell";
const char* const kSettingsTitle = "Vantrell";

namespace {

std::string SettingsKey(const char* section) {
  std::string path = std::string("Software\\") + kSettingsMaker + "\\" + kSettingsTitle;
  if (section && *section) path += std::string("\\") + section;
  return path;
}

HKEY OpenSettings(const char* section) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey(section).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

HKEY CreateSettings(const char* section) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

}  // namespace

int RegReadValue(const char* section, const char* name, void* buffer, DWORD size) {
  HKEY key = OpenSettings(section);
  if (!key) return 0;
  LPBYTE out = size ? static_cast<LPBYTE>(buffer) : nullptr;
  DWORD got = size;
  LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, out, &got);
  // A longer value is cut to the buffer: read it whole, keep what fits. Another program may make
  // it longer still between the two reads, so ask again a few times.
  for (int tries = 0; status == ERROR_MORE_DATA && tries < 4; ++tries) {
    std::vector<BYTE> whole(got);
    DWORD whole_size = got;
    status = RegQueryValueExA(key, name, nullptr, nullptr, whole.data(), &whole_size);
    if (status == ERROR_SUCCESS) std::memcpy(buffer, whole.data(), whole_size < size ? whole_size : size);
    got = whole_size;
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}

int RegReadInt(const char* section, const char* name) {
  int32_t value = 0;
  RegReadValue(section, name, &value, sizeof value);
  return value;
}

int RegWriteValue(const char* section, const char* name, DWORD type, const void* data, DWORD size) {
  if (size == 0 && data) {
    const char* bytes = static_cast<const char*>(data);
    if (type == REG_SZ) {
      size = static_cast<DWORD>(std::strlen(bytes) + 1);
    } else if (type == REG_DWORD) {
      size = 4;
    } else if (type == REG_MULTI_SZ) {
      // The caller's list ends with two zero bytes in a row; they are part of it.
      DWORD n = 0;
      while (bytes[n] != '\0' || bytes[n + 1] != '\0') ++n;
      size = n + 2;
    }
  }
  if (size && !data) return 0;
  HKEY key = CreateSettings(section);
  if (!key) return 0;
  LSTATUS status = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}

int RegWriteInt(const char* section, const char* name, int value) {
  int32_t v = value;
  return RegWriteValue(section, name, REG_DWORD, &v, sizeof v);
}

int RegEraseValue(const char* section, const char* name) {
  HKEY key = CreateSettings(section);
  if (!key) return 0;
  LSTATUS status = RegDeleteValueA(key, name);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}
