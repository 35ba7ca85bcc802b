#pragma once

// Inside the writer only: the one table of section names, which the lookup
// of the sections sought and the listing of every section both keep.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pages.h"

namespace brimtick {

// A name is kept as one number: a 30-bit tag, the high bits of its folded
// hash, and a 34-bit payload that its user turns back into the name to
// compare (the index of a section sought, or where a header seen starts in
// the file). Names are compared only when their tags match, and a name is
// never taken for another on its tag alone. A name's slot is its tag scaled
// to the table, so that the table grows without hashing a name again.
class NameSlots {
  public:
    static constexpr int kPayloadBits = 34;
    static constexpr std::uint64_t kPayloadLimit = (std::uint64_t{1} << kPayloadBits) - 1;

    // Room for `expected` names before the table is crowded.
    explicit NameSlots(std::size_t expected) : slots_(Zeroed(RoomFor(expected))) {}

    // The payload of the name of this hash that `same(payload)` says is the
    // one; nullopt when there is none.
    template <class Same>
    std::optional<std::uint64_t> Find(std::uint64_t hash, Same&& same) const {
        const std::uint64_t tag = hash >> kPayloadBits;
        for (std::size_t i = SlotOf(tag, slots_.size());; i = Next(i)) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return std::nullopt;
            if (slot >> kPayloadBits == tag && same(Payload(slot))) return Payload(slot);
        }
    }

    // Find; when there is no such name, `payload` (below kPayloadLimit) is
    // kept for it and nullopt returned.
    template <class Same>
    std::optional<std::uint64_t> FindOrAdd(std::uint64_t hash, std::uint64_t payload, Same&& same) {
        const std::uint64_t tag = hash >> kPayloadBits;
        for (std::size_t i = SlotOf(tag, slots_.size());; i = Next(i)) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = tag << kPayloadBits | (payload + 1);
                ++count_;
                return std::nullopt;
            }
            if (slot >> kPayloadBits == tag && same(Payload(slot))) return Payload(slot);
        }
    }

    // Asks for the slot where a name of this hash goes while the caller does
    // other work: in a large file every name's slot is a cache miss.
    void Prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
        __builtin_prefetch(&slots_[SlotOf(hash >> kPayloadBits, slots_.size())]);
#endif
    }

    // Whether the table should grow before more names come: past four fifths
    // full, a lookup walks far.
    bool Crowded() const { return count_ > slots_.size() / 5 * 4; }
    std::size_t Count() const { return count_; }

    // Room for `expected` names in all.
    void Grow(std::size_t expected) {
        Slots larger = Zeroed(std::max(RoomFor(expected), slots_.size() + 1));
        for (const std::uint64_t slot : slots_) {
            if (slot == 0) continue;
            std::size_t i = SlotOf(slot >> kPayloadBits, larger.size());
            while (larger[i] != 0) i = i + 1 == larger.size() ? 0 : i + 1;
            larger[i] = slot;
        }
        slots_ = std::move(larger);
    }

  private:
    static std::size_t RoomFor(std::size_t names) { return names + names / 4 + 16; }
    // A listing of a large file zeroes thousands of pages here: they come
    // as large ones where they can, else made at once.
    using Slots = std::vector<std::uint64_t, LargePages<std::uint64_t>>;
    static Slots Zeroed(std::size_t count) {
        Slots slots;
        slots.reserve(count);
        MakePages(slots.data(), count * sizeof(std::uint64_t));
        slots.resize(count, 0);
        return slots;
    }
    // The tag as a fraction of the table: no division.
    static std::size_t SlotOf(std::uint64_t tag, std::size_t size) {
        return static_cast<std::size_t>((tag * size) >> (64 - kPayloadBits));
    }
    std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    static std::uint64_t Payload(std::uint64_t slot) { return (slot & kPayloadLimit) - 1; }

    Slots slots_;
    std::size_t count_ = 0;
};

}  // namespace brimtick
