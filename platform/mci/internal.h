// What the string interface asks of the command interface. Not a public interface.
#pragma once

#include <string>

#include "platform/mci/mci.h"

namespace win::mci::detail {

// The open device of that alias (case-insensitive), or 0.
MCIDEVICEID FindAlias(const std::string& alias);
// The device's time format; false for a device that is not open.
bool TimeFormatOf(MCIDEVICEID id, DWORD& format);

}  // namespace win::mci::detail
