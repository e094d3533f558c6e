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
#include "base/paths.h"
#include "base/wide_text.h"
#include "payload/attached_data.h"
#include "payload/attached_index.h"

uint64_t file_check_parallel_work = 8u << 20;

// Each thread reads through a buffer of its own; a file this small, or smaller, takes one read.
static constexpr size_t check_buffer_size = 256 * 1024;
// What opening and closing one file costs, in bytes read, when deciding on a second thread.
static constexpr uint64_t open_cost_bytes = 64 * 1024;

// One check while it runs: the threads share it.
struct check_run {
    file_checks* checks;
    // The order in which the files are checked (record numbers), `order_count` of them.
    uint32_t* order;
    uint32_t order_count;
    std::atomic<uint32_t> next_in_order{0};
    std::atomic<bool> difference_found{false};
};

struct check_thread {
    check_run* run;
    unsigned slot;
    unsigned char* buffer;
};

// Checks one record's file. A target path that would not fit is not up to date; the
// record loop meets it and stops as it always has.
static file_check check_record(const check_run& run, uint32_t number, unsigned char* buffer, file_seen* seen) {
    const file_checks& checks = *run.checks;
    index_record record;
    (void)read_index_record(checks.index, checks.entries[number].offset, &record);
    wchar_t path[path_capacity];
    if (!join_path(path, path_capacity, checks.target_directory, reinterpret_cast<const wchar_t*>(record.name))) {
        *seen = {};
        return file_check::differs;
    }
    return check_file(path, record.size, record.crc, buffer, check_buffer_size, seen, checks.held_counts);
}

// Takes files in order until none is left or one of the threads has found a difference.
static DWORD WINAPI check_in_order(void* parameter) {
    check_thread* thread = static_cast<check_thread*>(parameter);
    check_run& run = *thread->run;
    file_checks& checks = *run.checks;
    while (!run.difference_found.load(std::memory_order_relaxed)) {
        uint32_t position = run.next_in_order.fetch_add(1, std::memory_order_relaxed);
        if (position >= run.order_count) {
            break;
        }
        uint32_t number = run.order[position];
        file_seen seen{};
        checks.entries[number].state = check_record(run, number, thread->buffer, &seen);
        if (checks.entries[number].state == file_check::differs) {
            checks.differences[thread->slot] = {number, seen};
            run.difference_found.store(true, std::memory_order_relaxed);
        }
    }
    return 0;
}

void forget_file_checks(file_checks& checks) {
    free(checks.entries);
    checks = file_checks{};
}

// A target path the launcher cannot hold ends the start, before anything is written.
static void require_path_fits(const wchar_t* target_directory, size_t folder_units, const index_record& record) {
    if (folder_units + record.name_units > path_capacity - 1) {
        fatal_target_path_error(target_directory, reinterpret_cast<const wchar_t*>(record.name));
    }
}

// The whole index taken apart, before any file is read: damage, or a name that cannot fit,
// ends the launcher. Gives the number of records.
static uint32_t take_index_apart(const unsigned char* index, uint64_t index_size, const wchar_t* target_directory) {
    uint32_t count = count_index_records(index, index_size);
    // The folder with the separator that joins a name to it.
    size_t folder_units = wcslen(target_directory) + wcslen(separator_after(target_directory));
    index_record record;
    for (uint32_t number = 0, offset = 0; number < count; ++number) {
        offset = read_index_record(index, offset, &record);
        require_path_fits(target_directory, folder_units, record);
    }
    return count;
}

const unsigned char* attached_index() { return attached_data + attached_data_size; }

uint32_t check_attached_index(const wchar_t* target_directory) {
    return take_index_apart(attached_index(), attached_index_size, target_directory);
}

// qsort has no context: the entries being ordered.
static const file_checks::entry* ordered_entries;

// Largest first; qsort over record numbers.
static int larger_first(const void* a, const void* b) {
    uint64_t size_a = ordered_entries[*static_cast<const uint32_t*>(a)].size;
    uint64_t size_b = ordered_entries[*static_cast<const uint32_t*>(b)].size;
    return size_a > size_b ? -1 : size_a < size_b ? 1 : 0;
}

// The check over an index that take_index_apart has found `count` records in.
static file_checks check_counted_files(const unsigned char* index, uint32_t count, const wchar_t* target_directory,
                                       wchar_t* main_executable_path, size_t capacity, bool held_counts,
                                       const bool* trusted) {
    file_checks checks;
    checks.held_counts = held_counts;
    checks.target_directory = target_directory;
    checks.entries = static_cast<file_checks::entry*>(malloc((count + 1) * sizeof *checks.entries));
    check_run run;
    run.checks = &checks;
    run.order = static_cast<uint32_t*>(malloc((count + 1) * sizeof *run.order));
    if (checks.entries == nullptr || run.order == nullptr) {
        fatal_out_of_memory();
    }
    checks.index = index;
    checks.count = count;
    for (file_checks::difference& difference : checks.differences) {
        difference.number = UINT32_MAX;
    }

    // Files of at least a buffer's size go first, largest first, so that the threads end
    // together; the others follow in stream order, a folder's files one after another.
    uint64_t work = 0;
    uint32_t large = 0;
    uint32_t offset = 0;
    for (uint32_t number = 0; number < count; ++number) {
        index_record record;
        uint32_t record_offset = offset;
        offset = read_index_record(index, offset, &record);
        checks.entries[number] = {record.size, record_offset, file_check::unknown};
        if (trusted != nullptr && trusted[number]) {
            checks.entries[number].state = file_check::up_to_date;
            continue;
        }
        work += record.size + open_cost_bytes;
        if (record.size >= check_buffer_size) {
            run.order[large++] = number;
        }
    }
    ordered_entries = checks.entries;
    qsort(run.order, large, sizeof *run.order, larger_first);
    uint32_t position = large;
    for (uint32_t number = 0; number < count; ++number) {
        if (checks.entries[number].size < check_buffer_size && checks.entries[number].state == file_check::unknown) {
            run.order[position++] = number;
        }
    }
    run.order_count = position;

    check_thread threads[max_check_threads] = {};
    HANDLE helper = nullptr;
    // No buffer when there is nothing to read.
    if (run.order_count != 0) {
        threads[0] = {&run, 0, static_cast<unsigned char*>(malloc(check_buffer_size))};
        if (threads[0].buffer == nullptr) {
            fatal_out_of_memory();
        }
    } else {
        threads[0] = {&run, 0, nullptr};
    }
    // A second thread only when there is enough to check: starting one costs about as much
    // as checking a few small files. Without one, this thread checks them all.
    if (run.order_count > 1 && work >= file_check_parallel_work) {
        threads[1] = {&run, 1, static_cast<unsigned char*>(malloc(check_buffer_size))};
        if (threads[1].buffer != nullptr) {
            helper = CreateThread(nullptr, 65536, check_in_order, &threads[1], STACK_SIZE_PARAM_IS_A_RESERVATION,
                                  nullptr);
        }
    }
    checks.threads_used = helper != nullptr ? 2 : 1;
    (void)check_in_order(&threads[0]);
    if (helper != nullptr) {
        (void)WaitForSingleObject(helper, INFINITE);
        (void)CloseHandle(helper);
    }
    free(threads[1].buffer);
    free(threads[0].buffer);
    free(run.order);

    if (run.difference_found.load()) {
        return checks;
    }
    checks.up_to_date = true;
    main_executable_path[0] = L'\0';
    if (count > 0) {
        index_record first;
        (void)read_index_record(index, 0, &first);
        (void)join_path(main_executable_path, capacity, target_directory, reinterpret_cast<const wchar_t*>(first.name));
    }
    return checks;
}

file_checks check_indexed_files(const unsigned char* index, uint64_t index_size, const wchar_t* target_directory,
                                wchar_t* main_executable_path, size_t capacity, bool held_counts) {
    return check_counted_files(index, take_index_apart(index, index_size, target_directory), target_directory,
                               main_executable_path, capacity, held_counts, nullptr);
}

file_checks check_attached_files(uint32_t count, const wchar_t* target_directory, wchar_t* main_executable_path,
                                 size_t capacity, bool held_counts, const bool* trusted) {
    return check_counted_files(attached_index(), count, target_directory, main_executable_path, capacity,
                               held_counts, trusted);
}

bool record_matches_index(const file_checks& checks, uint32_t number, const wchar_t* name, uint64_t size,
                          uint32_t crc) {
    if (checks.index == nullptr) {
        return true;
    }
    if (number >= checks.count) {
        return false;
    }
    index_record record;
    (void)read_index_record(checks.index, checks.entries[number].offset, &record);
    return record.size == size && record.crc == crc && wcslen(name) == record.name_units &&
           memcmp(name, record.name, record.name_units * sizeof(wchar_t)) == 0;
}

file_check checked_file_state(const file_checks& checks, uint32_t number, const wchar_t* name, uint64_t size,
                              uint32_t crc, const wchar_t* target_directory, const wchar_t* target_path) {
    if (number >= checks.count || wcscmp(target_directory, checks.target_directory) != 0) {
        return file_check::unknown;
    }
    // The record loop ends the launcher on a record that is not the index's first; the
    // check's findings never stand for another record.
    if (!record_matches_index(checks, number, name, size, crc)) {
        return file_check::unknown;
    }
    if (checks.entries[number].state != file_check::differs) {
        return checks.entries[number].state;
    }
    for (const file_checks::difference& difference : checks.differences) {
        if (difference.number == number && file_unchanged_since(target_path, difference.seen)) {
            return file_check::differs;
        }
    }
    return file_check::unknown;
}
