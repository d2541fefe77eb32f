// SPDX-License-Identifier: GPL-3.0-or-later
// FlatIndex: an open-addressed hash index from 32-bit hashes to positions in a dense array.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <vector>

// How this works
//
// The index is one array of eight-byte slots whose length is a power of two. A used slot
// holds an element's 32-bit hash and the element's position in its owner's dense array; the
// owner keeps the elements themselves and is asked to compare keys. An element's home is
// its hash masked to the array length; when the home is taken the element goes into the
// next free slot after it, wrapping at the end (linear probing). So every slot from an
// element's home up to the element itself is used, and a look-up walks from the home until
// the first free slot, asking the owner only where the stored hash equals the wanted one.
// A hit reads one or two neighbouring slots of the index and then the element.
//
// Erasing leaves no tombstone: each later element of the run moves back into the hole when
// it would still lie at or after its home (backward-shift deletion), so runs never hold a
// free slot and look-ups stay as short after a million erasures as after none. The array
// doubles before more than 5/8 of it would be used and halves when less than 1/16 is used
// (never below 16 slots); only insert() and erase() allocate, find() never does.
//
// prefetch() is the one call that needs no lock: a look-up that is bound to come can have
// its home slot fetched into the processor's cache while the caller does other work (in a
// table of tens of thousands of mappings that slot is far away; in a small one it is near,
// and the hint is skipped). It reads the array's address and mask from two atomic copies
// that rehash() and clear() publish, and a prefetch never faults, so even a pair read
// across a rehash only fetches a useless line.
//
// Positions are the owner's business: when it moves an element inside its dense array it
// tells the index with retarget(); the index itself never reorders positions.
class FlatIndex
{
public:
    static constexpr quint32 kNone = 0xFFFFFFFFu;

    FlatIndex() = default;
    FlatIndex(const FlatIndex &) = delete;
    FlatIndex &operator=(const FlatIndex &) = delete;

    int size() const { return m_size; }
    int capacity() const { return int(m_slots.size()); }

    // The position of the first element in the hash's run for which matches(position) is
    // true, or kNone.
    template <typename Matches>
    quint32 find(quint32 hash, Matches matches) const
    {
        const quint32 slot = probe(hash, matches);
        return slot == kNone ? kNone : m_slots[slot].position;
    }

    // Index arrays of fewer slots stay in the processor's nearer caches: prefetch() leaves
    // them alone (and does not even compute the hash).
    static constexpr quint32 kPrefetchFromSlots = 32768;

    // A hint that find(hashOf(), ...) is coming; safe from any thread at any time.
    // `hashOf` is called only when the index is large enough for the hint to pay.
    template <typename HashOf>
    void prefetch(HashOf hashOf) const
    {
        const quint32 mask = m_sharedMask.load(std::memory_order_relaxed);
        if (mask < kPrefetchFromSlots - 1)
            return;
        const std::uintptr_t base = m_sharedSlots.load(std::memory_order_relaxed);
        if (base != 0)
            __builtin_prefetch(reinterpret_cast<const void *>(base + std::uintptr_t(hashOf() & mask) * sizeof(Slot)));
    }

    // Adds an element; the caller makes sure that no equal element is indexed yet.
    void insert(quint32 hash, quint32 position);
    // Removes the slot holding exactly this hash and position; false when there is none.
    bool erase(quint32 hash, quint32 position);
    // The element with this hash moved from position `from` to `to` in the owner's array.
    bool retarget(quint32 hash, quint32 from, quint32 to);
    // Forgets every element and gives the memory back.
    void clear();

    // True when every used slot lies in an unbroken run from its home, holds a distinct
    // position below `positions` whose element hashes (hashAt(position)) to the stored hash,
    // and the count of used slots is size().
    template <typename HashAt>
    bool isConsistent(quint32 positions, HashAt hashAt) const
    {
        std::vector<bool> seen(positions, false);
        int used = 0;
        for (quint32 i = 0; i < quint32(m_slots.size()); ++i) {
            const Slot &slot = m_slots[i];
            if (slot.position == kNone)
                continue;
            ++used;
            if (slot.position >= positions || seen[slot.position] || hashAt(slot.position) != slot.hash
                || !reachable(i))
                return false;
            seen[slot.position] = true;
        }
        return used == m_size;
    }

private:
    struct Slot {
        quint32 hash = 0;
        quint32 position = kNone;
    };

    // The slot of the first element in the hash's run for which matches(position) is true,
    // or kNone.
    template <typename Matches>
    quint32 probe(quint32 hash, Matches matches) const
    {
        if (m_slots.empty())
            return kNone;
        for (quint32 i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot &slot = m_slots[i];
            if (slot.position == kNone)
                return kNone;
            if (slot.hash == hash && matches(slot.position))
                return i;
        }
    }
    quint32 slotOf(quint32 hash, quint32 position) const
    {
        return probe(hash, [position](quint32 candidate) { return candidate == position; });
    }
    void removeSlot(quint32 hole);
    void rehash(quint32 capacity);
    void place(const Slot &slot);
    bool reachable(quint32 slot) const;
    void publish();

    std::vector<Slot> m_slots;
    quint32 m_mask = 0;
    int m_size = 0;
    // Copies of the array's address and m_mask for prefetch().
    std::atomic<std::uintptr_t> m_sharedSlots{0};
    std::atomic<quint32> m_sharedMask{0};
};
