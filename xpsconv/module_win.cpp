// Loading the filter module on Windows: xpsfilter.dll with LoadLibrary.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "driver.h"

namespace xpshost {
namespace {

const char kModuleName[] = "xpsfilter.dll";

std::string LastErrorText(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

Module::~Module() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Module::Load(const std::string& path, std::string& error) {
    // With the full path and the altered search order, the DLLs the module
    // imports (xpspkg.dll, xpsut.dll) are looked for beside it first.
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) {
        error = path + ": " + LastErrorText(GetLastError());
        return false;
    }
    HMODULE handle = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        error = path + ": " + LastErrorText(GetLastError());
        return false;
    }
    FARPROC symbol = GetProcAddress(handle, "VwGetRtns");
    if (symbol == nullptr) {
        error = path + ": no VwGetRtns";
        FreeLibrary(handle);
        return false;
    }
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = handle;
    getRtns_ = reinterpret_cast<VwGetRtnsFn>(reinterpret_cast<void*>(symbol));
    return true;
}

std::string DefaultModulePath(const char* relativeLibDir) {
    if (const char* fromEnvironment = std::getenv("XPSFILTER_MODULE"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return kModuleName;
    std::string directory(self, length);
    directory.erase(directory.find_last_of("\\/") + 1);
    std::string beside = directory + kModuleName;
    if (relativeLibDir != nullptr && *relativeLibDir != '\0' && !FileExists(beside)) {
        std::string installed = directory + relativeLibDir + "\\" + kModuleName;
        if (FileExists(installed)) return installed;
    }
    return beside;
}

}  // namespace xpshost
