// The log "vtrl.log" beside the program, written one line at a time, and the texts of the
// DirectX result codes that the layers put into their failure lines.
#pragma once

#include "platform/win/types.h"

// Formats one line (wvsprintfA conversions) and appends it with CR LF; the run's first line
// replaces the file. Lines are at most 253 bytes before CR LF; longer ones are cut at a
// character boundary.
int WriteLog(const char* format, ...);
void SetLogEnable(int on);
// Never null; "Unknown HRESULT" for a code the table lacks.
const char* GetErrorText(win::HRESULT code);

// For tests: makes the next line the run's first again.
void ResetLogForTest();
