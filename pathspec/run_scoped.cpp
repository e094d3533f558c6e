#include "pathspec/run_scoped.h"

#include <wchar.h>
#include <wctype.h>
#include <windows.h>

#include "base/environment.h"
#include "base/fatal.h"
#include "base/wide_text.h"

// RFC 4648, section 5: no '+' or '/', so a name is safe in a path.
static const wchar_t base64url_alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// First step of the protocol: a value that this launch already made, or that something
// else put there, is used as it stands. False when the variable is unset or empty.
static bool append_kept_value(const char* variable, wchar_t* end, uint64_t room) {
    // The copy is never freed: heap copies of environment values live until the end.
    const wchar_t* value = get_environment_value(variable);
    if (value == nullptr) {
        return false;
    }
    append_bounded(end, room, value);
    return true;
}

// Second step: the fresh value is stored first, so that every later expansion and the
// child see it; a variable the system refuses to take is not noticed.
static void keep_and_append(const char* variable, const wchar_t* value, wchar_t* end, uint64_t room) {
    set_environment_value(variable, value);
    append_bounded(end, room, value);
}

static int64_t system_time_count() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

void append_process_id(wchar_t* end, uint64_t room) {
    const wchar_t* value = get_environment_value("PAXOLT_ONEFILE_PARENT");
    if (value != nullptr) {
        for (const wchar_t* unit = value; *unit != L'\0'; ++unit) {
            // The runtime's digit class, which also takes the few non-ASCII digits.
            if (!iswdigit(*unit)) {
                abnormal_stop();
            }
        }
        append_bounded(end, room, value);
        return;
    }
    // Not stored: only the run sequence sets this variable.
    wchar_t text[decimal_capacity];
    format_process_id(text);
    append_bounded(end, room, text);
}

void format_process_id(wchar_t (&text)[decimal_capacity]) { format_decimal(GetCurrentProcessId(), text); }

void append_start_time(wchar_t* end, uint64_t room) {
    if (append_kept_value("PAXOLT_ONEFILE_START", end, room)) {
        return;
    }
    wchar_t text[decimal_capacity];
    format_decimal(system_time_count(), text);
    keep_and_append("PAXOLT_ONEFILE_START", text, end, room);
}

void format_time_us(int64_t filetime_count, wchar_t (&text)[time_us_capacity]) {
    // 100-nanosecond intervals: a tenth of the count is microseconds.
    // Six digits with leading zeros, written by hand: the runtime's formatted output would
    // bring its whole formatting engine into the launcher for this one number.
    long microsecond = static_cast<long>((filetime_count / 10) % 1000000);
    if (microsecond < 0) {
        microsecond = -microsecond;
    }
    // As many digits as the tool counts for TIME_US.
    for (size_t digit = path_spec_time_us_digits; digit-- > 0;) {
        text[digit] = static_cast<wchar_t>(L'0' + microsecond % 10);
        microsecond /= 10;
    }
    text[path_spec_time_us_digits] = L'\0';
}

void append_time_us(wchar_t* end, uint64_t room) {
    if (append_kept_value("PAXOLT_ONEFILE_TIME_US", end, room)) {
        return;
    }
    // A reading of its own: TIME and TIME_US need not describe the same instant.
    wchar_t text[time_us_capacity];
    format_time_us(system_time_count(), text);
    keep_and_append("PAXOLT_ONEFILE_TIME_US", text, end, room);
}

void random_name_from_seed(uint32_t seed, wchar_t (&name)[random_name_capacity]) {
    // Zero is the one state that xorshift never leaves.
    uint32_t x = seed != 0 ? seed : 1;
    uint32_t b[8];
    for (uint32_t& byte : b) {
        // Marsaglia's 32-bit xorshift (13, 17, 5); the low byte of each state is one byte out.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = x & 0xFF;
    }
    // The eight bytes in base64url without padding: 64 bits in 11 units, the last two bits zero.
    const uint32_t indexes[random_name_capacity - 1] = {
        b[0] >> 2, ((b[0] & 3) << 4) | (b[1] >> 4), ((b[1] & 15) << 2) | (b[2] >> 6), b[2] & 63,
        b[3] >> 2, ((b[3] & 3) << 4) | (b[4] >> 4), ((b[4] & 15) << 2) | (b[5] >> 6), b[5] & 63,
        b[6] >> 2, ((b[6] & 3) << 4) | (b[7] >> 4), (b[7] & 15) << 2,
    };
    for (size_t i = 0; i < random_name_capacity - 1; ++i) {
        name[i] = base64url_alphabet[indexes[i]];
    }
    name[random_name_capacity - 1] = L'\0';
}

void make_random_name(wchar_t (&name)[random_name_capacity]) {
    LARGE_INTEGER counter;
    (void)QueryPerformanceCounter(&counter);
    // The counter's own stack address adds what varies between processes started together.
    uint64_t count = static_cast<uint64_t>(counter.QuadPart);
    uint64_t address = reinterpret_cast<uintptr_t>(&counter);
    uint32_t seed = static_cast<uint32_t>(GetCurrentProcessId()) ^ static_cast<uint32_t>(address >> 32) ^
                    static_cast<uint32_t>(count >> 32) ^ static_cast<uint32_t>(count) ^
                    static_cast<uint32_t>(address);
    random_name_from_seed(seed, name);
}

void append_random_name(wchar_t* end, uint64_t room) {
    if (append_kept_value("PAXOLT_ONEFILE_RANDOM", end, room)) {
        return;
    }
    wchar_t name[random_name_capacity];
    make_random_name(name);
    keep_and_append("PAXOLT_ONEFILE_RANDOM", name, end, room);
}
