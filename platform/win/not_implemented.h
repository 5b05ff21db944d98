// What the platform does not implement, and the lines it writes once. Not a Windows interface.
//
// Every layer of the platform reports here a call (or a part of a call) that it does not carry
// out, and then answers as its caller expects (E_NOTIMPL or DDERR_UNSUPPORTED, FALSE or 0 with
// ERROR_CALL_NOT_IMPLEMENTED), never with a silent success. The tests install an observer that
// fails the running test unless it expects the call.
#pragma once

#include <string>

namespace platform {

// Writes "<layer>: <what> is not implemented" to standard error, followed by "; <instead>" when
// given (what happens in its place), once per line; tells the observer on every call.
void NotImplemented(const char* layer, const std::string& what, const char* instead = nullptr);

// Called with "<layer>: <what>" each time something is not implemented, on the calling thread.
// Null removes it. Returns the one it replaces.
using NotImplementedObserver = void (*)(const std::string& name);
NotImplementedObserver SetNotImplementedObserver(NotImplementedObserver observer);

// Writes the line to standard error the first time it comes, for conditions that would repeat
// with every frame (a missing font, a picture that cannot be read).
void LogOnce(const std::string& line);

}  // namespace platform
