#define GREETING_BUILD
#include "greeting.h"

#include <windows.h>

#include <string>

static HMODULE own_module;
static std::wstring text;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        own_module = instance;
    }
    return TRUE;
}

const wchar_t* greeting_text(const wchar_t* name) {
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(own_module, path, 32768);
    text = L"Hello, ";
    text += name;
    text += L"! (greeting.dll, loaded from ";
    text += length > 0 && length < 32768 ? std::wstring(path, length) : std::wstring(L"?");
    text += L")";
    return text.c_str();
}
