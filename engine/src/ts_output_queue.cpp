/*
 * A fixed-size ring buffer passes TS bytes from one producer to one consumer under one mutex, with
 * two condition variables: data_ready wakes the consumer and space_free wakes the producer. push
 * and try_push copy in at write_pos, and take_chunks copies out from read_pos in multiples of
 * SRT_CHUNK_SIZE. mark_finishing lets the consumer take a short remainder and then get 0.
 * close_queue zeroes the count and makes both sides return. The two waiting flags let each side
 * skip a notify when the other is not blocked.
 */
#include "ts_output_queue.h"

#include <algorithm>
#include <cstring>

// The trailing () value-initialises the storage, so it starts zeroed; it is never reallocated.
TsOutputQueue::TsOutputQueue(std::chrono::steady_clock::duration write_wait)
    : write_wait(write_wait), storage(new uint8_t[SRT_QUEUE_CAPACITY]())
{
}

// Copies in pieces, each bounded by the input left, the free space and the contiguous room before
// the ring's end, so one memcpy per piece suffices. Example: write_pos 657500 with 2000 buffered
// and size 1316 gives n = min(1316, 656000, 500) = 500, write_pos wraps to 0, and the next pass
// copies 816.
bool TsOutputQueue::push(const uint8_t *data, size_t size)
{
    using clock = std::chrono::steady_clock;
    size_t done = 0;
    while (done < size) {
        std::unique_lock<std::mutex> lock(queue_lock);
        if (!closed_flag && buffered_bytes >= SRT_QUEUE_CAPACITY) {
            const clock::time_point now = clock::now();
            // Clamps the deadline so that a huge write_wait cannot overflow the time point.
            const clock::time_point deadline =
                now > clock::time_point::max() - write_wait ? clock::time_point::max() : now + write_wait;
            producer_waiting = true;
            // Each pass starts a fresh deadline, so write_wait bounds one wait, not the whole
            // call; a timeout leaves the pieces already copied in the queue.
            const bool ready = space_free.wait_until(
                lock, deadline, [this] { return closed_flag || buffered_bytes < SRT_QUEUE_CAPACITY; });
            producer_waiting = false;
            if (!ready)
                return false;
        }
        // Also catches a close that happened during the wait, since the predicate is true on
        // close.
        if (closed_flag)
            return false;
        const size_t n =
            std::min({size - done, SRT_QUEUE_CAPACITY - buffered_bytes, SRT_QUEUE_CAPACITY - write_pos});
        std::memcpy(storage.get() + write_pos, data + done, n);
        write_pos = (write_pos + n) % SRT_QUEUE_CAPACITY;
        buffered_bytes += n;
        high_water_bytes = std::max(high_water_bytes, buffered_bytes);
        done += n;
        // The sender only wants waking once a whole chunk is there; a packet's TS that
        // leaves a partial chunk waits for the next one.
        const bool wake = consumer_waiting && buffered_bytes >= SRT_CHUNK_SIZE;
        lock.unlock();
        if (wake)
            data_ready.notify_one();
    }
    return true;
}

// All or nothing: the total free space is checked first, then at most two copies are made. The
// second copies zero bytes when nothing wraps. Example: write_pos 657500 and size 1316 give 500
// bytes at the end and 816 at the start.
TsOutputQueue::TryPush TsOutputQueue::try_push(const uint8_t *data, size_t size)
{
    std::unique_lock<std::mutex> lock(queue_lock);
    if (closed_flag)
        return TryPush::CLOSED;
    if (size > SRT_QUEUE_CAPACITY - buffered_bytes)
        return TryPush::FULL;
    const size_t first = std::min(size, SRT_QUEUE_CAPACITY - write_pos);
    std::memcpy(storage.get() + write_pos, data, first);
    std::memcpy(storage.get(), data + first, size - first);
    write_pos = (write_pos + size) % SRT_QUEUE_CAPACITY;
    buffered_bytes += size;
    high_water_bytes = std::max(high_water_bytes, buffered_bytes);
    const bool wake = consumer_waiting && buffered_bytes >= SRT_CHUNK_SIZE;
    lock.unlock();
    if (wake)
        data_ready.notify_one();
    return TryPush::PUSHED;
}

size_t TsOutputQueue::take_chunk(uint8_t *dest)
{
    return take_chunks(dest, 1);
}

size_t TsOutputQueue::take_chunks(uint8_t *dest, size_t max_chunks)
{
    std::unique_lock<std::mutex> lock(queue_lock);
    consumer_waiting = true;
    // Only finishing lets it wake with less than a chunk queued, so outside finishing n below is
    // never 0.
    data_ready.wait(lock, [this] { return closed_flag || finishing || buffered_bytes >= SRT_CHUNK_SIZE; });
    consumer_waiting = false;
    // 0 tells the sender to stop: closed, drained after finishing, or called with max_chunks 0.
    if (closed_flag || buffered_bytes == 0 || max_chunks == 0)
        return 0;
    // Whole chunks only; the rest of a finishing queue goes once nothing else is left.
    size_t n = std::min(buffered_bytes / SRT_CHUNK_SIZE, max_chunks) * SRT_CHUNK_SIZE;
    if (n == 0)
        n = buffered_bytes;
    const size_t first = std::min(n, SRT_QUEUE_CAPACITY - read_pos);
    std::memcpy(dest, storage.get() + read_pos, first);
    std::memcpy(dest + first, storage.get(), n - first);
    read_pos = (read_pos + n) % SRT_QUEUE_CAPACITY;
    buffered_bytes -= n;
    const bool wake = producer_waiting;
    lock.unlock();
    if (wake)
        space_free.notify_all();
    return n;
}

void TsOutputQueue::mark_finishing()
{
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        finishing = true;
    }
    data_ready.notify_all();
    space_free.notify_all();
}

void TsOutputQueue::close_queue()
{
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        closed_flag = true;
        // Zeroing the count makes take_chunks return 0 without reading the stale bytes.
        buffered_bytes = 0;
    }
    data_ready.notify_all();
    space_free.notify_all();
}

size_t TsOutputQueue::high_water() const
{
    std::lock_guard<std::mutex> lock(queue_lock);
    return high_water_bytes;
}

size_t TsOutputQueue::buffered() const
{
    std::lock_guard<std::mutex> lock(queue_lock);
    return buffered_bytes;
}

bool TsOutputQueue::closed() const
{
    std::lock_guard<std::mutex> lock(queue_lock);
    return closed_flag;
}
