// Reads the version resources of prnif.dll and prnif.exe back the way a Windows
// host, installer or Explorer's file properties do, with GetFileVersionInfo and
// VerQueryValue.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A shipped binary beside this program (the build puts them in one folder).
std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    // A null module handle means the running program itself; the returned length leaves out the
    // terminating zero, so the string takes exactly the path.
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    // The + 1 keeps the separator: "C:\out\test.exe" becomes "C:\out\" and then the name is
    // appended.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// The same file name is held twice: wide for the Windows calls, narrow to compare with what Text
// returns and to print in failures.
struct Binary {
    const wchar_t* file;
    const char* name;
    DWORD type;
    const char* describes; // a word the description holds
};

// Cuts each UTF-16 unit to its low byte, which is exact for ASCII only.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

class VersionResource : public ::testing::TestWithParam<Binary> {
protected:
    // A failed ASSERT here keeps the test body from running, so the body can rely on a filled
    // buffer.
    void SetUp() override {
        const std::wstring path = BesideThisProgram(GetParam().file);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << GetParam().name << " has no version resource (error " << GetLastError() << ")";
        data.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    }
    std::string Text(const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        // The block is named by language and code page in hex: 0409 is US English, 04B0 is 1200,
        // Unicode. Strings stored under another pair come back as "(missing)".
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) {
            return "(missing)";
        }
        return Narrow(static_cast<const wchar_t*>(value));
    }
    // VerQueryValueW hands out pointers into this buffer, so it must stay unchanged while they are
    // in use.
    std::vector<unsigned char> data;
};

TEST_P(VersionResource, NumbersAndTextsCarryTheProjectVersionAndItsMakers) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, GetParam().type);
    const DWORD major = PRNIF_VERSION_MAJOR;
    const DWORD minor = PRNIF_VERSION_MINOR;
    const DWORD patch = PRNIF_VERSION_PATCH;
    // Each DWORD packs two 16-bit numbers: version 1.2.3 gives 0x00010002 here and 0x00030000
    // below, with the fourth number zero.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);

    EXPECT_EQ(Text(L"FileVersion"), PRNIF_VERSION);
    EXPECT_EQ(Text(L"ProductVersion"), PRNIF_VERSION);
    EXPECT_EQ(Text(L"ProductName"), "prnif");
    EXPECT_EQ(Text(L"OriginalFilename"), GetParam().name);
    EXPECT_NE(Text(L"FileDescription").find(GetParam().describes), std::string::npos) << Text(L"FileDescription");
    EXPECT_EQ(Text(L"CompanyName"), "prnif developers");
    EXPECT_EQ(Text(L"LegalCopyright"), "Copyright (C) the prnif developers");
}

// Test names follow the order of the values, and a further binary needs a name of its own, as
// names must be unique.
INSTANTIATE_TEST_SUITE_P(ShippedBinaries, VersionResource,
                         ::testing::Values(Binary{L"prnif.dll", "prnif.dll", VFT_DLL, "library"},
                                           Binary{L"prnif.exe", "prnif.exe", VFT_APP, "tool"}),
                         [](const auto& info) { return info.index == 0 ? "Dll" : "Tool"; });

} // namespace
