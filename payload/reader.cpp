// The record stream is decoded in 128 KiB windows (format: payload/FORMAT.md). A second
// thread decodes ahead of the reader into a ring of windows, so that decoding, which is
// most of a start, runs while the launcher checks and writes files. Without that thread
// the reader decodes each window itself when it needs one. Either way the decoder makes
// the same calls, and the reader hands out the same bytes and fails at the same place.
#include "payload/reader.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>
// For the decoder's default window limit, which the format's limit is.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "base/fatal.h"
#include "payload/attached_data.h"
#include "shared/block_format.h"

// The decoder runs at its default parameters, which take windows of up to 2^27 bytes.
static_assert(ZSTD_WINDOWLOG_LIMIT_DEFAULT == BLOCK_MAX_WINDOW_LOG, "the decoder takes the format's windows");

constexpr size_t output_window_capacity = 131072;
// 4 MiB decoded ahead at most: enough to keep decoding while the largest files of a
// typical application are checksummed.
constexpr unsigned ring_window_count = 32;

uint64_t attached_data_refill_count;
uint64_t attached_data_decoders_made;
bool attached_data_decode_ahead = true;

enum class decoding_status { running, frame_ended, input_used_up, failed };

static ZSTD_DCtx* decoder_context;
static ZSTD_inBuffer decoder_input;
static unsigned char* ring;  // ring_window_count windows of output_window_capacity bytes
static size_t window_size[ring_window_count];

// Shared by both sides, under ring_lock.
static SRWLOCK ring_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE window_filled = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE window_freed = CONDITION_VARIABLE_INIT;
// Windows decoded and not yet given back, the one being read included.
static unsigned filled_window_count;
static decoding_status status;
static bool stop_requested;

// The decoding side.
static unsigned decoder_window;
// The last refill filled its whole window: the decoder may hold more decoded bytes.
static bool decoder_window_full;

// The reading side.
static HANDLE decoding_thread;
static bool decoding_started;
// start_decoding_attached_data set up the reader that open_attached_data takes over.
static bool started_early;
static bool reader_holds_window;
static unsigned reader_window;
static size_t reader_position;
static size_t reader_size;

static void set_status(decoding_status ended) {
    AcquireSRWLockExclusive(&ring_lock);
    status = ended;
    ReleaseSRWLockExclusive(&ring_lock);
    WakeAllConditionVariable(&window_filled);
}

// One refill into the next free window, offering the decoder the whole window. It
// refills while the decoder still has input, and after a refill that filled the whole
// window; otherwise the attached data has ended. Decoding also ends with the frame (the
// decoder says so once the frame is checked and all of it handed out) and at any error.
static void decode_next_window() {
    if (decoder_input.pos == decoder_input.size && !decoder_window_full) {
        set_status(decoding_status::input_used_up);
        return;
    }
    ZSTD_outBuffer window = {ring + decoder_window * output_window_capacity, output_window_capacity, 0};
    size_t result = ZSTD_decompressStream(decoder_context, &window, &decoder_input);
    ++attached_data_refill_count;
    if (ZSTD_isError(result)) {
        set_status(decoding_status::failed);
        return;
    }
    // Any result but 0 is the decoder's hint for the next input size, which the whole
    // input in place makes moot. A refill that yields nothing took only header or block
    // bytes; the next one goes on.
    decoder_window_full = window.pos == output_window_capacity;
    if (window.pos > 0) {
        window_size[decoder_window] = window.pos;
        decoder_window = (decoder_window + 1) % ring_window_count;
        AcquireSRWLockExclusive(&ring_lock);
        ++filled_window_count;
        if (result == 0) {
            status = decoding_status::frame_ended;
        }
        ReleaseSRWLockExclusive(&ring_lock);
        WakeAllConditionVariable(&window_filled);
    } else if (result == 0) {
        set_status(decoding_status::frame_ended);
    }
}

static DWORD WINAPI decode_ahead(void*) {
    AcquireSRWLockExclusive(&ring_lock);
    for (;;) {
        while (filled_window_count == ring_window_count && !stop_requested) {
            (void)SleepConditionVariableSRW(&window_freed, &ring_lock, INFINITE, 0);
        }
        if (stop_requested || status != decoding_status::running) {
            break;
        }
        ReleaseSRWLockExclusive(&ring_lock);
        decode_next_window();
        AcquireSRWLockExclusive(&ring_lock);
    }
    ReleaseSRWLockExclusive(&ring_lock);
    return 0;
}

// Decoding starts with the first byte wanted. A thread that cannot be started leaves the
// decoding to the reader.
static void start_decoding() {
    decoding_started = true;
    if (attached_data_decode_ahead) {
        decoding_thread = CreateThread(nullptr, 262144, decode_ahead, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                       nullptr);
    }
}

// Stops the decoding thread, if one runs, and waits for it to end.
static void stop_decoding() {
    if (decoding_thread == nullptr) {
        return;
    }
    AcquireSRWLockExclusive(&ring_lock);
    stop_requested = true;
    ReleaseSRWLockExclusive(&ring_lock);
    WakeAllConditionVariable(&window_freed);
    (void)WaitForSingleObject(decoding_thread, INFINITE);
    (void)CloseHandle(decoding_thread);
    decoding_thread = nullptr;
}

static void release_reader() {
    stop_decoding();
    (void)ZSTD_freeDCtx(decoder_context);
    decoder_context = nullptr;
    free(ring);
    ring = nullptr;
}

// Gives back the window being read and makes the next decoded one current. False once
// decoding has ended and every decoded window has been read.
static bool take_next_window() {
    if (!decoding_started) {
        start_decoding();
    }
    AcquireSRWLockExclusive(&ring_lock);
    if (reader_holds_window) {
        reader_holds_window = false;
        reader_window = (reader_window + 1) % ring_window_count;
        --filled_window_count;
        WakeAllConditionVariable(&window_freed);
    }
    while (filled_window_count == 0 && status == decoding_status::running) {
        if (decoding_thread != nullptr) {
            (void)SleepConditionVariableSRW(&window_filled, &ring_lock, INFINITE, 0);
        } else {
            ReleaseSRWLockExclusive(&ring_lock);
            decode_next_window();
            AcquireSRWLockExclusive(&ring_lock);
        }
    }
    bool taken = filled_window_count > 0;
    ReleaseSRWLockExclusive(&ring_lock);
    if (taken) {
        reader_holds_window = true;
        reader_position = 0;
        reader_size = window_size[reader_window];
    }
    return taken;
}

// Sets up a reader over `size` bytes at `input`. False when memory is short.
static bool set_up_reader(const unsigned char* input, uint64_t size) {
    release_reader();  // whatever an earlier reader left, which only tests do
    // The windows always come first.
    ring = static_cast<unsigned char*>(malloc(ring_window_count * output_window_capacity));
    if (ring == nullptr) {
        return false;
    }
    decoder_context = ZSTD_createDCtx();
    if (decoder_context == nullptr) {
        return false;
    }
    ++attached_data_decoders_made;
    decoder_input.src = input;
    decoder_input.size = static_cast<size_t>(size);
    decoder_input.pos = 0;
    decoder_window = 0;
    decoder_window_full = false;
    filled_window_count = 0;
    status = decoding_status::running;
    stop_requested = false;
    decoding_started = false;
    reader_holds_window = false;
    reader_window = 0;
    reader_position = 0;
    reader_size = 0;
    attached_data_refill_count = 0;
    return true;
}

void start_decoding_attached_data() {
    if (!started_early && attached_data_header_is_valid() && set_up_reader(attached_data + BLOCK_HEADER_SIZE, attached_data_size - BLOCK_HEADER_SIZE)) {
        started_early = true;
        start_decoding();
    }
}

void open_attached_data() {
    if (started_early) {
        started_early = false;
        return;
    }
    // The header has been checked, so the frame starts after its three bytes.
    open_attached_data_over(attached_data + BLOCK_HEADER_SIZE, attached_data_size - BLOCK_HEADER_SIZE);
}

void open_attached_data_over(const unsigned char* input, uint64_t size) {
    started_early = false;
    if (!set_up_reader(input, size)) {
        fatal_out_of_memory();
    }
}

void read_attached_data(void* destination, uint64_t n) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    while (n > 0) {
        size_t available = reader_size - reader_position;
        if (available > 0) {
            size_t k = n < available ? static_cast<size_t>(n) : available;
            memcpy(to, ring + reader_window * output_window_capacity + reader_position, k);
            reader_position += k;
            to += k;
            n -= k;
        } else if (!take_next_window()) {
            // The record stream wants bytes that the attached data does not hold, or the
            // frame is damaged at this point.
            fatal_decode_error();
        }
    }
}

void close_attached_data() {
    // The record stream has ended; the frame must end too. A frame cut short can seem to
    // end early, when the zero fill behind it decodes as raw block bytes that read as an
    // end marker. Decoded bytes after the end marker are passed over unread.
    while (take_next_window()) {
        reader_position = reader_size;
    }
    stop_decoding();
    if (status != decoding_status::frame_ended) {
        fatal_decode_error();
    }
    release_reader();
    reader_holds_window = false;
    reader_position = 0;
    reader_size = 0;
}
