// What Windows reads from the built Tarnwell.exe before the program runs: its version
// information, as Explorer's Properties show it, and its application manifest, as the
// system's loader takes it. Read through the Win32 API from the file the build made, and
// compared with the program's facts and the licence.
#include "programfacts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A path of the build as a Windows path (Wine reaches the host's files through Z:).
std::wstring windowsPath(const char* path) {
    std::wstring windows(path, path + std::strlen(path));
    std::replace(windows.begin(), windows.end(), L'/', L'\\');
    return windows;
}

const std::wstring kProgram = windowsPath(TARNWELL_TEST_PROGRAM);

std::string fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring wide(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// The licence's copyright line, which the program's version information carries.
std::string copyrightLine() {
    std::istringstream licence(fileBytes(TARNWELL_TEST_LICENSE));
    for (std::string line; std::getline(licence, line);) {
        if (line.starts_with("Copyright ")) {
            return line;
        }
    }
    return {};
}

// The program's version as the four numbers of Windows' version information.
std::vector<unsigned> versionNumbers() {
    std::vector<unsigned> numbers;
    std::istringstream version(tarnwell::facts::version);
    for (std::string part; std::getline(version, part, '.');) {
        numbers.push_back(static_cast<unsigned>(std::stoul(part)));
    }
    numbers.resize(4, 0);
    return numbers;
}

class VersionInformation : public testing::Test {
protected:
    void SetUp() override {
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
        ASSERT_NE(size, 0U) << "no version information, error " << ::GetLastError();
        block_.resize(size);
        ASSERT_TRUE(::GetFileVersionInfoW(kProgram.c_str(), 0, size, block_.data()));
    }

    // The value at sub-block `name`, or nullptr.
    const void* value(const std::wstring& name, UINT* length) {
        void* found = nullptr;
        return ::VerQueryValueW(block_.data(), name.c_str(), &found, length) ? found : nullptr;
    }

    std::vector<char> block_;
};

TEST_F(VersionInformation, NumbersAreTheProgramsVersion) {
    UINT length = 0;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value(L"\\", &length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    const std::vector<unsigned> version = versionNumbers();
    const unsigned file[] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                             HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    const unsigned product[] = {
        HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
        HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
    EXPECT_EQ(std::vector<unsigned>(std::begin(file), std::end(file)), version);
    EXPECT_EQ(std::vector<unsigned>(std::begin(product), std::end(product)), version);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0U) << "a debug or pre-release build";
}

TEST_F(VersionInformation, TextsAreTheProgramsFacts) {
    // The texts' language, as Explorer finds it: the first of the translation table.
    UINT length = 0;
    const auto* translation =
        static_cast<const WORD*>(value(L"\\VarFileInfo\\Translation", &length));
    ASSERT_NE(translation, nullptr);
    ASSERT_GE(length, 4U);
    EXPECT_EQ(translation[0], 0x0409) << "U.S. English";
    EXPECT_EQ(translation[1], 1200) << "UTF-16";
    wchar_t block[32];
    std::swprintf(block, 32, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

    const std::string name = tarnwell::facts::programName;
    const std::string copyright = copyrightLine();
    ASSERT_FALSE(copyright.empty()) << "the licence has no copyright line";
    const struct {
        const wchar_t* key;
        std::string expected;
    } cases[] = {
        {L"FileDescription", name},
        {L"ProductName", name},
        {L"FileVersion", tarnwell::facts::version},
        {L"ProductVersion", tarnwell::facts::version},
        {L"LegalCopyright", copyright},
        {L"OriginalFilename", name + ".exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.key, c.key + std::wcslen(c.key)));
        const auto* text = static_cast<const wchar_t*>(value(block + std::wstring(c.key), &length));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::wstring(text), wide(c.expected));
    }
    // The publisher is the licence's copyright holder.
    const auto* company =
        static_cast<const wchar_t*>(value(block + std::wstring(L"CompanyName"), &length));
    ASSERT_NE(company, nullptr);
    ASSERT_GT(std::wcslen(company), 0U);
    EXPECT_TRUE(wide(copyright).ends_with(std::wstring(L" ") + company)) << copyright;
}

BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(reinterpret_cast<ULONG_PTR>(name));
    return TRUE;
}

BOOL CALLBACK countLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// The program's one manifest is the source file, byte for byte: the tool chain added
// none of its own beside or instead of it.
TEST(ApplicationManifest, IsTheProgramsOwnAndTheOnlyOne) {
    HMODULE program = ::LoadLibraryExW(kProgram.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr) << "error " << ::GetLastError();
    std::vector<ULONG_PTR> names;
    ::EnumResourceNamesW(program, MAKEINTRESOURCEW(24), collectName,
                         reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<ULONG_PTR>{1}) << "the manifest must be resource 1 and alone";
    int languages = 0;
    ::EnumResourceLanguagesW(program, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), countLanguage,
                             reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, 1);

    HRSRC resource = ::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    const DWORD size = ::SizeofResource(program, resource);
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(program, resource)));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, size), fileBytes(TARNWELL_TEST_MANIFEST));
    ::FreeLibrary(program);
}

// The activation context Windows makes from the manifest when it starts the program, asked
// what it says; a manifest the system cannot read fails here instead of at a user's start.
class ManifestAsWindowsReadsIt : public testing::Test {
protected:
    void SetUp() override {
        ACTCTXW request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = kProgram.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        context_ = ::CreateActCtxW(&request);
        ASSERT_NE(context_, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    }
    void TearDown() override {
        if (context_ != INVALID_HANDLE_VALUE) {
            ::ReleaseActCtx(context_);
        }
    }

    // A windowsSettings value; "" when the manifest does not set it.
    std::wstring setting(const wchar_t* space, const wchar_t* name) {
        wchar_t text[64] = {};
        SIZE_T written = 0;
        return ::QueryActCtxSettingsW(0, context_, space, name, text, 64, &written) ? text : L"";
    }

    HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST_F(ManifestAsWindowsReadsIt, RunsWithTheRightsOfWhoeverStartsIt) {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    SIZE_T written = 0;
    ASSERT_TRUE(::QueryActCtxW(0, context_, nullptr, RunlevelInformationInActivationContext, &level,
                               sizeof level, &written));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0U);
}

TEST_F(ManifestAsWindowsReadsIt, NamesWindows10And11) {
    // Windows 10 and 11 share this identifier.
    const GUID windows10 = {
        0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    std::vector<char> information(1024);
    SIZE_T written = 0;
    ASSERT_TRUE(::QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext,
                               information.data(), information.size(), &written));
    DWORD count = 0;
    std::memcpy(&count, information.data(), sizeof count);
    EXPECT_EQ(count, 1U);
    // The elements' layout has grown between Windows versions (a tested version after
    // the identifier); the identifier itself is what counts.
    const auto* id = reinterpret_cast<const char*>(&windows10);
    EXPECT_NE(std::search(information.begin(), information.begin() + static_cast<long>(written), id,
                          id + sizeof windows10),
              information.begin() + static_cast<long>(written));
}

TEST_F(ManifestAsWindowsReadsIt, DeclaresWhatQtSetsAndNoMore) {
    // Per-monitor awareness, version 2, as Qt 6 sets it; and the older form for Windows
    // before version 1607, which reads only that.
    EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
              L"PerMonitorV2");
    EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
              L"true/pm");
    // The program's own long paths go through \\?\ names; it asks for no long-path mode.
    EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware"),
              L"");
}

// This test program carries the same manifest. Windows has made it aware of each monitor,
// version 2, before any of its code ran; Qt's own setting at start-up then fails with
// ERROR_ACCESS_DENIED, which Qt 6 takes for a setting made outside, the same as its own,
// and passes over without a word. Any other answer would make Qt warn at start-up, or
// leave it believing in an awareness the process does not have.
TEST(ManifestInForce, QtFindsItsOwnDpiAwarenessAlreadySet) {
    if (!::IsValidDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        // Wine 8 knows no version 2: it refuses the manifest's setting and Qt's alike.
        GTEST_SKIP() << "this system knows no per-monitor awareness version 2";
    }
    EXPECT_TRUE(::AreDpiAwarenessContextsEqual(::GetThreadDpiAwarenessContext(),
                                               DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    ::SetLastError(0);
    EXPECT_FALSE(::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
