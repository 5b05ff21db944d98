// The one place where the system's code takes in the Windows names of the platform layer.
#pragma once

#include "platform/win/errors.h"
#include "platform/win/types.h"

using namespace win;
