/*
 * Implements the bounded packet FIFO with one mutex and two condition variables. A producer that
 * finds the queue full records the room it needs, and room_wanted keeps the smallest need among
 * waiters. queue_pop notifies producers only once that much room is free, so a reader waiting
 * through queue_wait_room for 64 slots sleeps until 64 packets are taken. queue_finish lets the
 * taker drain what remains; queue_close drops everything and releases every waiter.
 */
#include "packet_queue.h"

#include <utility>

namespace {

// Called with the queue's mutex held. Takes wake a producer only once the room it
// waits for is there.
void begin_room_wait(PacketQueue &queue, uint64_t room)
{
    ++queue.producers_waiting;
    // The smallest need wins: with one reader waiting for 64 and a push waiting for 1, room_wanted
    // is 1. Waiters needing more recheck their own predicate and sleep again.
    if (queue.room_wanted == 0 || room < queue.room_wanted)
        queue.room_wanted = room;
}

void end_room_wait(PacketQueue &queue)
{
    // room_wanted is not recomputed when one of several waiters leaves; it returns to 0 only when
    // the last one leaves.
    if (--queue.producers_waiting == 0)
        queue.room_wanted = 0;
}

} // namespace

bool queue_push(PacketQueue &queue, QueuedPacket &&entry)
{
    {
        std::unique_lock<std::mutex> lock(queue.mutex);
        if (!queue.closed && queue.count >= queue.capacity) {
            begin_room_wait(queue, 1);
            queue.not_full.wait(lock, [&] { return queue.closed || queue.count < queue.capacity; });
            end_room_wait(queue);
        }
        if (queue.closed) {
            lock.unlock();
            // The rejected packet is freed after the lock is released.
            entry.packet.reset();
            return false;
        }
        queue.entries.push_back(std::move(entry));
        ++queue.count;
    }
    queue.not_empty.notify_one();
    return true;
}

bool queue_wait_room(PacketQueue &queue, uint64_t room)
{
    std::unique_lock<std::mutex> lock(queue.mutex);
    // Returns at once while not full, even if fewer than `room` slots are free.
    if (queue.closed || queue.count < queue.capacity)
        return !queue.closed;
    // Clamped so the wait can be met: 0 becomes 1, and 1000 becomes the capacity of 256.
    const uint64_t wanted = room < 1 ? 1 : (room > queue.capacity ? queue.capacity : room);
    begin_room_wait(queue, wanted);
    queue.not_full.wait(lock, [&] { return queue.closed || queue.capacity - queue.count >= wanted; });
    end_room_wait(queue);
    return !queue.closed;
}

bool queue_pop(PacketQueue &queue, QueuedPacket &holder)
{
    QueuedPacket previous; // the holder's old packet, freed after the lock is released
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.not_empty.wait(lock, [&] { return queue.closed || queue.count > 0 || queue.finished; });
        // A queue that is finished and empty gives false, which ends the taker's loop.
        if (queue.closed || queue.count == 0)
            return false;
        // The old packet moves into `previous` and is freed at return, outside the lock.
        previous = std::move(holder);
        holder = std::move(queue.entries.front());
        queue.entries.pop_front();
        --queue.count;
        // Notifies only when the smallest recorded need is met, and wakes all waiters because
        // their needs may differ.
        wake = queue.room_wanted != 0 && queue.capacity - queue.count >= queue.room_wanted;
    }
    if (wake)
        queue.not_full.notify_all();
    return true;
}

bool queue_wait_ready(PacketQueue &queue, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(queue.mutex);
    // The result is the predicate's value, so true does not say whether an entry is ready or the
    // queue has ended.
    return queue.not_empty.wait_until(lock, deadline,
                                      [&] { return queue.closed || queue.count > 0 || queue.finished; });
}

void queue_finish(PacketQueue &queue, int32_t result)
{
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.finished = true;
        queue.result = result;
    }
    queue.not_empty.notify_all();
    queue.not_full.notify_all();
}

void queue_close(PacketQueue &queue)
{
    std::deque<QueuedPacket> dropped;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.closed = true;
        // The swap empties the queue under the lock; the packets are destroyed later with
        // `dropped`.
        dropped.swap(queue.entries);
        queue.count = 0;
    }
    queue.not_empty.notify_all();
    queue.not_full.notify_all();
    // `dropped` frees its packets here, outside the lock.
}

int32_t queue_result(PacketQueue &queue)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.result;
}

uint64_t queue_count(PacketQueue &queue)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.count;
}
