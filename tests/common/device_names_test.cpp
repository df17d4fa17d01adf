// Windows' reserved device names in file names: which names the Windows tool
// refuses (they would open a device, not a file) and which near misses it keeps.
#include <gtest/gtest.h>

#include "common/device_names.h"

using namespace prnif;

namespace {

// The expected name is the bare device in upper case: directories, drive, extension and trailing
// spaces or dots are dropped. A directory part counts as much as the last one, so
// "nul\\settings.json" gives NUL.
TEST(ReservedDeviceNames, AnyPartNamingADeviceIsFoundWithAnyExtensionAndCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/prn.json", "PRN"},
        {"prn", "PRN"},
        {"Con.settings.json", "CON"},
        {"aux", "AUX"},
        {"NUL.txt", "NUL"},
        {"C:\\exports\\com1.json", "COM1"},
        {"exports/LPT9", "LPT9"},
        {"C:prn.json", "PRN"},
        {"prn .json", "PRN"},
        {"prn.", "PRN"},
        {"conout$", "CONOUT$"},
        {"com\xC2\xB9.json", "COM\xC2\xB9"},
        {"nul\\settings.json", "NUL"},
    };
    for (const auto& [path, device] : cases) {
        EXPECT_EQ(ReservedDeviceNameIn(path), device) << path;
    }
}

TEST(ReservedDeviceNames, NearMissesAreFileNames) {
    for (const char* path : {"prn-settings.json", "printer.json", "COM10.json", "com0.json", "LPT.json", "console.json",
                             "C:\\exports\\good.json", "\\\\.\\NUL", "\\\\.\\COM3", "\\\\?\\C:\\prn.json", "nul2",
                             "settings.prn", "my prn.json", "", "-", "a/b/"}) {
        EXPECT_EQ(ReservedDeviceNameIn(path), "") << path;
    }
}

TEST(ReservedDeviceNames, TheMessageNamesTheFileAndTheDevice) {
    const std::string message = ReservedDeviceNameMessage("/prn.json", "PRN");
    // With position 0, rfind can match only at the start, so this checks a prefix.
    EXPECT_EQ(message.rfind("/prn.json: PRN is a reserved device name on Windows", 0), 0u) << message;
    EXPECT_NE(message.find("choose another file name"), std::string::npos) << message;
}

} // namespace
