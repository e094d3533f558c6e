// Why a check made without the unpack lock can be trusted.
//
// Launchers of one target write a file only under the unpack lock, and only when their own
// look at it found it differing; so a file that matches its record is never written again
// by anyone. A launcher writing a file holds it open shared with writers only: while it
// does, the read-only open of a check fails, and the file counts as differing. A file
// caught before its writer opened it holds its old content, or is missing, and differs too.
// So when every file matched at the moment this check looked at it, every file still
// matches, and the child may start on them without the lock. Any difference sends the
// launcher to the locked path, which decodes and writes.
//
// The one thing a file that differed when it was checked may do by the time the lock is
// held is change: another launcher may have written it meanwhile, and its child may hold it
// open. So the record loop trusts "differs" only for a file that looks as it did (still
// missing, or the same size and last-write time); any other goes through a new check.
//
// The other way round, a check holds a file open for one read, and a launcher that wants to
// write the file at that moment meets a sharing violation; the record loop waits for such
// a reader (payload/unpack.cpp).
#include "payload/check_files.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <atomic>

#include "base/fatal.h"
#include "base/wide_text.h"
#include "payload/attached_data.h"
#include "payload/attached_index.h"

uint64_t file_check_parallel_work = 8u << 20;
unsigned file_check_threads_used;

// Each thread reads through a buffer of its own; a file this small, or smaller, takes one read.
static constexpr size_t check_buffer_size = 256 * 1024;
// What opening and closing one file costs, in bytes read, when deciding on a second thread.
static constexpr uint64_t open_cost_bytes = 64 * 1024;
static constexpr unsigned max_check_threads = 2;

struct checked_entry {
    uint64_t size;    // the record's, kept for the ordering so the index is walked once
    uint32_t offset;  // of the record in the index
    file_check state;
};

// The last check, kept for the record loop.
static const unsigned char* checked_index;
static uint32_t checked_count;
static checked_entry* entries;
static wchar_t checked_target[path_capacity];
static bool checked_held_counts;
static size_t checked_target_units;
// A thread stops at the first file that differs, so each thread has at most one.
struct seen_difference {
    uint32_t number;  // UINT32_MAX: none
    file_seen seen;
};
static seen_difference differences[max_check_threads];

// The order in which the files are checked (record numbers), shared by the threads.
static uint32_t* order;
static std::atomic<uint32_t> next_in_order;
static std::atomic<bool> difference_found;

struct check_thread {
    unsigned slot;
    unsigned char* buffer;
};

// Largest first; qsort over record numbers.
static int larger_first(const void* a, const void* b) {
    uint64_t size_a = entries[*static_cast<const uint32_t*>(a)].size;
    uint64_t size_b = entries[*static_cast<const uint32_t*>(b)].size;
    return size_a > size_b ? -1 : size_a < size_b ? 1 : 0;
}

// Checks one record's file. A target path that would not fit is not up to date; the
// record loop meets it and stops as it always has.
static file_check check_record(uint32_t number, unsigned char* buffer, file_seen* seen) {
    index_record record;
    (void)read_index_record(checked_index, entries[number].offset, &record);
    size_t directory_units = checked_target_units;
    if (directory_units + 1 + record.name_units + 1 > path_capacity) {
        *seen = {};
        return file_check::differs;
    }
    wchar_t path[path_capacity];
    memcpy(path, checked_target, directory_units * sizeof(wchar_t));
    path[directory_units] = L'\\';
    memcpy(path + directory_units + 1, record.name, (record.name_units + 1) * sizeof(wchar_t));
    return check_file(path, record.size, record.crc, buffer, check_buffer_size, seen, checked_held_counts);
}

// Takes files in order until none is left or one of the threads has found a difference.
static DWORD WINAPI check_in_order(void* parameter) {
    check_thread* thread = static_cast<check_thread*>(parameter);
    while (!difference_found.load(std::memory_order_relaxed)) {
        uint32_t position = next_in_order.fetch_add(1, std::memory_order_relaxed);
        if (position >= checked_count) {
            break;
        }
        uint32_t number = order[position];
        file_seen seen{};
        entries[number].state = check_record(number, thread->buffer, &seen);
        if (entries[number].state == file_check::differs) {
            differences[thread->slot] = {number, seen};
            difference_found.store(true, std::memory_order_relaxed);
        }
    }
    return 0;
}

void forget_file_checks() {
    free(entries);
    free(order);
    entries = nullptr;
    order = nullptr;
    checked_count = 0;
    checked_index = nullptr;
    checked_target[0] = L'\0';
    checked_target_units = 0;
}

// A target path the launcher cannot hold ends the start, before anything is written.
static void require_path_fits(const wchar_t* target_directory, size_t target_units, const index_record& record) {
    if (target_units + 1 + record.name_units > path_capacity - 1) {
        fatal_target_path_error(target_directory, reinterpret_cast<const wchar_t*>(record.name));
    }
}

void check_attached_index(const wchar_t* target_directory) {
    const unsigned char* index = attached_data + attached_data_size;
    uint32_t count = count_index_records(index, attached_index_size);
    size_t target_units = wcslen(target_directory);
    index_record record;
    for (uint32_t number = 0, offset = 0; number < count; ++number) {
        offset = read_index_record(index, offset, &record);
        require_path_fits(target_directory, target_units, record);
    }
}

bool indexed_files_up_to_date(const unsigned char* index, uint64_t index_size, const wchar_t* target_directory,
                              wchar_t* main_executable_path, size_t capacity, bool held_counts) {
    forget_file_checks();
    checked_held_counts = held_counts;
    // The whole index is taken apart first: damage ends the launcher before any file is read.
    uint32_t count = count_index_records(index, index_size);
    copy_bounded(checked_target, path_capacity, target_directory);
    checked_target_units = wcslen(checked_target);
    entries = static_cast<checked_entry*>(malloc((count + 1) * sizeof *entries));
    order = static_cast<uint32_t*>(malloc((count + 1) * sizeof *order));
    if (entries == nullptr || order == nullptr) {
        fatal_out_of_memory();
    }
    checked_index = index;
    checked_count = count;

    // Files of at least a buffer's size go first, largest first, so that the threads end
    // together; the others follow in stream order, a folder's files one after another.
    uint64_t work = 0;
    uint32_t large = 0;
    uint32_t offset = 0;
    for (uint32_t number = 0; number < count; ++number) {
        index_record record;
        uint32_t record_offset = offset;
        offset = read_index_record(index, offset, &record);
        require_path_fits(target_directory, checked_target_units, record);
        entries[number] = {record.size, record_offset, file_check::unknown};
        work += record.size + open_cost_bytes;
        if (record.size >= check_buffer_size) {
            order[large++] = number;
        }
    }
    qsort(order, large, sizeof *order, larger_first);
    uint32_t position = large;
    for (uint32_t number = 0; number < count; ++number) {
        if (entries[number].size < check_buffer_size) {
            order[position++] = number;
        }
    }

    next_in_order.store(0);
    difference_found.store(false);
    for (seen_difference& difference : differences) {
        difference.number = UINT32_MAX;
    }
    check_thread threads[max_check_threads] = {};
    HANDLE helper = nullptr;
    threads[0] = {0, static_cast<unsigned char*>(malloc(check_buffer_size))};
    if (threads[0].buffer == nullptr) {
        fatal_out_of_memory();
    }
    // A second thread only when there is enough to check: starting one costs about as much
    // as checking a few small files. Without one, this thread checks them all.
    if (count > 1 && work >= file_check_parallel_work) {
        threads[1] = {1, static_cast<unsigned char*>(malloc(check_buffer_size))};
        if (threads[1].buffer != nullptr) {
            helper = CreateThread(nullptr, 65536, check_in_order, &threads[1], STACK_SIZE_PARAM_IS_A_RESERVATION,
                                  nullptr);
        }
    }
    file_check_threads_used = helper != nullptr ? 2 : 1;
    (void)check_in_order(&threads[0]);
    if (helper != nullptr) {
        (void)WaitForSingleObject(helper, INFINITE);
        (void)CloseHandle(helper);
    }
    free(threads[1].buffer);
    free(threads[0].buffer);

    if (difference_found.load()) {
        return false;
    }
    main_executable_path[0] = L'\0';
    if (count > 0) {
        index_record first;
        (void)read_index_record(index, 0, &first);
        copy_bounded(main_executable_path, capacity, target_directory);
        append_bounded(main_executable_path, capacity, L"\\");
        append_bounded(main_executable_path, capacity, reinterpret_cast<const wchar_t*>(first.name));
    }
    return true;
}

bool attached_files_up_to_date(const wchar_t* target_directory, wchar_t* main_executable_path, size_t capacity,
                               bool held_counts) {
    return indexed_files_up_to_date(attached_data + attached_data_size, attached_index_size, target_directory,
                                    main_executable_path, capacity, held_counts);
}

file_check checked_file_state(uint32_t number, const wchar_t* name, uint64_t size, uint32_t crc,
                              const wchar_t* target_directory, const wchar_t* target_path) {
    if (number >= checked_count || wcscmp(target_directory, checked_target) != 0) {
        return file_check::unknown;
    }
    // The index is the stream's, unless the launcher was damaged after it was built: then
    // the record alone counts.
    index_record record;
    (void)read_index_record(checked_index, entries[number].offset, &record);
    if (record.size != size || record.crc != crc || wcslen(name) != record.name_units ||
        memcmp(name, record.name, record.name_units * sizeof(wchar_t)) != 0) {
        return file_check::unknown;
    }
    if (entries[number].state != file_check::differs) {
        return entries[number].state;
    }
    for (const seen_difference& difference : differences) {
        if (difference.number == number && file_unchanged_since(target_path, difference.seen)) {
            return file_check::differs;
        }
    }
    return file_check::unknown;
}
