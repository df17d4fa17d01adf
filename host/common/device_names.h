// Windows' reserved device names (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9 and the console's CONIN$ and CONOUT$): a file name whose component is
// one of them, in any case and with any extension, opens that device instead
// of a file. Plain text logic, so that every platform can test it; the Windows
// file layer (os_support_win.cpp) refuses such names.
#pragma once

#include <string>

namespace prnif {

// The reserved device name (upper case) that a component of `path` names, or
// empty. Parts end at '/', '\\' or ':' (a drive letter, a stream); a part's
// name is what comes before its first '.', with trailing spaces dropped. The superscript
// digits Windows also counts (COM¹, LPT²) are recognised in their UTF-8 form.
// A path in the device or long-path namespace (\\.\NUL, \\?\C:\...) names
// what it names on purpose and is never refused.
std::string ReservedDeviceNameIn(const std::string& path);

// The message refusing `path` because it names `device`.
std::string ReservedDeviceNameMessage(const std::string& path, const std::string& device);

} // namespace prnif
