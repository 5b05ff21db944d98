// The game's settings in the registry: HKEY_CURRENT_USER\Software\Brackwell\Vantrell\<section>.
#pragma once

#include "platform/win/types.h"

extern const char* const kSettingsMaker;  // "Brackwell"
extern const char* const kSettingsTitle;  // "Vantrell"

int RegReadValue(const char* section, const char* name, void* buffer, win::DWORD size);
// Gives 0 when the value cannot be read, just as for a stored 0.
int RegReadInt(const char* section, const char* name);
// With data but size 0, the length follows from type: 4 for REG_DWORD, the text plus its zero for
// REG_SZ.
int RegWriteValue(const char* section, const char* name, win::DWORD type, const void* data, win::DWORD size);
int RegWriteInt(const char* section, const char* name, int value);
int RegEraseValue(const char* section, const char* name);
