// SPDX-License-Identifier: GPL-3.0-or-later
// FlatIndex: an open-addressed hash index from 32-bit hashes to positions in a dense array.
#include "engine/flatindex.h"

namespace {
// Smallest array ever allocated. The first insert into an empty index allocates this many slots,
// and erase() never shrinks the array below it.
constexpr quint32 kMinimumCapacity = 16;
} // namespace

void FlatIndex::insert(quint32 hash, quint32 position)
{
    const quint32 capacity = quint32(m_slots.size());
    // Grows once the count after this insert would pass 5/8 of the slots. With 16 slots, the tenth
    // insert gives (9+1)*8 = 80, which is not above 80, so it stays; the eleventh gives 88 > 80
    // and doubles to 32. An empty index has capacity 0, so its first insert allocates 16. The
    // products are taken in 64 bits so they cannot overflow.
    if ((quint64(m_size) + 1) * 8 > quint64(capacity) * 5)
        rehash(capacity ? capacity * 2 : kMinimumCapacity);
    place(Slot{hash, position});
    ++m_size;
}

void FlatIndex::place(const Slot &slot)
{
    quint32 i = slot.hash & m_mask;
    // The load limit always leaves free slots, so this walk ends.
    while (m_slots[i].position != kNone)
        i = (i + 1) & m_mask;
    m_slots[i] = slot;
}

bool FlatIndex::erase(quint32 hash, quint32 position)
{
    const quint32 found = slotOf(hash, position);
    if (found == kNone)
        return false;
    removeSlot(found);
    const quint32 capacity = quint32(m_slots.size());
    // Halves when fewer than one slot in sixteen is used. At 64 slots that happens once the size
    // falls to 3 (48 < 64).
    if (capacity > kMinimumCapacity && quint64(m_size) * 16 < capacity)
        rehash(capacity / 2);
    return true;
}

// Backward-shift deletion: walks the rest of the run and pulls back every element whose
// home lies cyclically at or before the hole, until the run ends.
void FlatIndex::removeSlot(quint32 hole)
{
    for (quint32 next = (hole + 1) & m_mask;; next = (next + 1) & m_mask) {
        const Slot &slot = m_slots[next];
        if (slot.position == kNone)
            break;
        // Both distances are cyclic, so runs that wrap past the end work. With mask 15, hole 14,
        // next 1 and home 13: fromHome 4 >= fromHole 3, so the element moves back into the hole.
        const quint32 fromHome = (next - (slot.hash & m_mask)) & m_mask;
        const quint32 fromHole = (next - hole) & m_mask;
        if (fromHome >= fromHole) {
            m_slots[hole] = slot;
            hole = next;
        }
    }
    m_slots[hole] = Slot{};
    --m_size;
}

bool FlatIndex::retarget(quint32 hash, quint32 from, quint32 to)
{
    const quint32 found = slotOf(hash, from);
    if (found == kNone)
        return false;
    m_slots[found].position = to;
    return true;
}

void FlatIndex::clear()
{
    // Swapping with an empty vector frees the array; clear() on the vector would keep its
    // capacity.
    std::vector<Slot>().swap(m_slots);
    m_mask = 0;
    m_size = 0;
    publish();
}

void FlatIndex::rehash(quint32 capacity)
{
    std::vector<Slot> old(capacity);
    old.swap(m_slots);
    m_mask = capacity - 1;
    for (const Slot &slot : old) {
        if (slot.position != kNone)
            place(slot);
    }
    publish();
}

void FlatIndex::publish()
{
    // Relaxed stores: a reader may see the address and mask out of step, which only wastes a
    // prefetch. An empty array publishes 0, and prefetch() skips that.
    m_sharedSlots.store(reinterpret_cast<std::uintptr_t>(m_slots.data()), std::memory_order_relaxed);
    m_sharedMask.store(m_mask, std::memory_order_relaxed);
}

bool FlatIndex::reachable(quint32 slot) const
{
    // A free slot between the home and the slot would end a look-up before it reached the element.
    for (quint32 i = m_slots[slot].hash & m_mask; i != slot; i = (i + 1) & m_mask) {
        if (m_slots[i].position == kNone)
            return false;
    }
    return true;
}
