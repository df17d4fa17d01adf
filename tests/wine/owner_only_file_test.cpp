// Files the tool writes on Windows: secrets for their owner only, also when
// they replace a file that had its folder's rules; devices written through.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/os_support.h"

namespace {

// The SIDs (as text) of the entries that allow access to the file.
using FileRules = std::vector<std::wstring>;

FileRules RulesOf(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    FileRules allowed;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot read the rules of " << file;
        return allowed;
    }
    for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (GetAce(dacl, index, &entry) && static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            wchar_t* sid = nullptr;
            ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, &sid);
            allowed.emplace_back(sid);
            LocalFree(sid);
        }
    }
    LocalFree(descriptor);
    return allowed;
}

std::wstring CurrentUser() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
    std::wstring text = sid;
    LocalFree(sid);
    return text;
}

TEST(OwnerOnlyFile, ASecretFileAdmitsItsOwnerAloneAlsoWhenItReplacesAnother) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "prnif-owner-only-Küche";
    std::filesystem::create_directories(folder);
    const std::filesystem::path secret = folder / "secrets.json";
    const std::filesystem::path plain = folder / "plain.json";
    std::filesystem::remove(secret);
    std::ofstream(secret) << "older file, folder's rules";

    const std::string secretName = reinterpret_cast<const char*>(secret.u8string().c_str());
    prnif::ReplaceFileAtomically(secretName, "{\"secret\": 1}\n", true);
    prnif::ReplaceFileAtomically(reinterpret_cast<const char*>(plain.u8string().c_str()), "{}\n", false);

    std::ifstream readBack(prnif::FilePath(secretName));
    std::string text;
    std::getline(readBack, text);
    EXPECT_EQ(text, "{\"secret\": 1}");
    readBack.close();

    // Windows keeps the rules as written: the user alone. Wine keeps the file's
    // Unix mode instead and shows the user and the system; either way nobody
    // else, and no group every user is in, may open it.
    const FileRules allowed = RulesOf(secret);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), CurrentUser()), allowed.end());
    for (const wchar_t* everybody : {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545"}) {
        EXPECT_EQ(std::find(allowed.begin(), allowed.end(), everybody), allowed.end()) << "allowed: " << everybody;
    }
    // Only the two files: no temporary file is left beside them.
    size_t names = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++names;
    }
    EXPECT_EQ(names, 2u);
    std::filesystem::remove_all(folder);
}

// A device named as one (\\.\NUL) is written to as it is, never replaced by
// a file of that name; the bare reserved name is refused as a file name.
TEST(OwnerOnlyFile, ADeviceIsWrittenThroughNotReplaced) {
    EXPECT_NO_THROW(prnif::ReplaceFileAtomically("\\\\.\\NUL", "{}\n", true));
    try {
        prnif::ReplaceFileAtomically("NUL", "{}\n", true);
        ADD_FAILURE() << "NUL was taken as a file name";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("NUL is a reserved device name"), std::string::npos) << error.what();
    }
    const HANDLE device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(device), static_cast<DWORD>(FILE_TYPE_CHAR));
    CloseHandle(device);
}

} // namespace
