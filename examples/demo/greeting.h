// greeting.dll: the demo application's library.
#pragma once

#ifdef GREETING_BUILD
#define GREETING_API extern "C" __declspec(dllexport)
#else
#define GREETING_API extern "C" __declspec(dllimport)
#endif

// A greeting for `name` that says where the DLL was loaded from; valid until the next call.
GREETING_API const wchar_t* greeting_text(const wchar_t* name);
