// The record stream is decoded through one 128 KiB output window, refilled by the
// streaming decoder only when it is empty (format: payload/FORMAT.md).
#include "payload/reader.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "launcher/fatal.h"
#include "payload/attached_data.h"

constexpr size_t output_window_capacity = 131072;

uint64_t attached_data_refill_count;

static ZSTD_DCtx* decoder_context;
static ZSTD_inBuffer decoder_input;
// During a refill, size and pos have the library's meaning (capacity, bytes produced);
// between refills, size is the bytes held and pos the bytes already handed out.
static ZSTD_outBuffer output_window;
// The decoder's last result: 0 once the frame has been decoded, checksum included, and
// all of it handed to the window.
static size_t decoder_result;

void open_attached_data() {
    // The header has been checked, so the frame starts after its three bytes.
    open_attached_data_over(attached_data + 3, attached_data_size - 3);
}

void open_attached_data_over(const unsigned char* input, uint64_t size) {
    // The window always comes first; both failures give the same message.
    void* window = malloc(output_window_capacity);
    if (window == nullptr) {
        fatal_out_of_memory();
    }
    decoder_context = ZSTD_createDCtx();
    if (decoder_context == nullptr) {
        fatal_out_of_memory();
    }
    decoder_input.src = input;
    decoder_input.size = static_cast<size_t>(size);
    decoder_input.pos = 0;
    output_window.dst = window;
    output_window.size = 0;
    output_window.pos = 0;
    decoder_result = 1;  // the frame is not finished until the decoder says so
    attached_data_refill_count = 0;
}

// Decodes into the whole window; afterwards the window holds what this call produced.
// True when the decoder filled the window, and so may hold more decoded bytes.
static bool refill_output_window() {
    output_window.pos = 0;
    output_window.size = output_window_capacity;
    size_t result = ZSTD_decompressStream(decoder_context, &output_window, &decoder_input);
    decoder_result = result;
    ++attached_data_refill_count;
    bool window_full = output_window.pos == output_window_capacity;
    // Any other result is the decoder's hint for the next input size, which the whole
    // input in place makes moot.
    if (ZSTD_isError(result)) {
        fatal_decode_error();
    }
    output_window.size = output_window.pos;
    output_window.pos = 0;
    return window_full;
}

void read_attached_data(void* destination, uint64_t n) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    // A full window means the decoder may hold more: one more refill is due even with the
    // input used up. The decoder holds back the last input byte of a complete frame until
    // all its output is out, so the input runs out early only for a frame cut short.
    bool window_full = false;
    while (n > 0) {
        size_t available = output_window.size - output_window.pos;
        if (available > 0) {
            size_t k = n < available ? static_cast<size_t>(n) : available;
            memcpy(to, static_cast<const unsigned char*>(output_window.dst) + output_window.pos, k);
            output_window.pos += k;
            to += k;
            n -= k;
        } else if (decoder_input.pos < decoder_input.size || window_full) {
            // A refill that yields nothing while input remains took only header or block
            // bytes; the loop simply refills again. With the input used up, only a full
            // window leads to another refill, so this cannot spin.
            window_full = refill_output_window();
        } else {
            // The record stream wants bytes that the attached data does not hold.
            fatal_decode_error();
        }
    }
}

void close_attached_data() {
    // The record stream has ended; the frame must end too. A frame cut short can seem to
    // end early, when the zero fill behind it decodes as raw block bytes that read as an
    // end marker. Decoded bytes after the end marker are passed over unread.
    bool window_full = false;
    while (decoder_result != 0) {
        output_window.pos = output_window.size;
        if (decoder_input.pos < decoder_input.size || window_full) {
            window_full = refill_output_window();
        } else {
            fatal_decode_error();
        }
    }
    (void)ZSTD_freeDCtx(decoder_context);
    decoder_context = nullptr;
    free(output_window.dst);
    output_window.dst = nullptr;
    output_window.size = 0;
    output_window.pos = 0;
}
