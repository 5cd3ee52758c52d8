// The replacements of short references read before in content: character
// references and the predefined entities, the ones the content loop takes
// itself. Prose repeats a handful of them (an accented letter, a dash,
// "&amp;"), and reading one again from its bytes costs a string of
// unpredictable branches (entity or character, decimal or hexadecimal, how
// many digits, how long its UTF-8 form); looking its bytes up costs none.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace ostrel {

// The bytes of a reference from its '&' through its ';', as one word, when
// they fit: the word of the 8 bytes at the '&' with the bytes past the first
// ';' masked off. When no ';' is among them, length 0 and the word of all 8,
// which has no ';' and so is no short reference.
struct ShortReference {
  static constexpr unsigned kMaxLength = sizeof(uint64_t);
  uint64_t word = 0;
  unsigned length = 0;
};

// The short reference whose '&' is at amp, with kMaxLength bytes to read there.
inline ShortReference shortReferenceAt(const char* amp) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F;
  uint64_t word;
  std::memcpy(&word, amp, sizeof word);
  // The high bit of each byte that is ';', which xor-ing with ';' turns into
  // the zero bytes: adding 0x7F to the low seven bits of a byte carries into
  // its high bit unless they are all zero, and no carry leaves a byte.
  const uint64_t x = word ^ (kOnes * ';');
  const uint64_t semicolons = ~(((x & kLowBits) + kLowBits) | x | kLowBits);
  if (semicolons == 0) return {word, 0};
  constexpr bool kLittle = std::endian::native == std::endian::little;
  const auto at = static_cast<unsigned>(kLittle ? std::countr_zero(semicolons) / 8
                                                : std::countl_zero(semicolons) / 8);
  const unsigned length = at + 1;  // 2 or more: byte 0 is the '&'
  const unsigned pastLength = 8 * (ShortReference::kMaxLength - length);
  const uint64_t kept = kLittle ? ~uint64_t{0} >> pastLength : ~uint64_t{0} << pastLength;
  return {word & kept, length};
}

// The same for a reference with fewer than kMaxLength bytes to read from
// amp, up to end (at the end of an attribute value or of an entity's text):
// the bytes there are, read through a copy.
inline ShortReference shortReferenceIn(const char* amp, const char* end) {
  if (end - amp >= ShortReference::kMaxLength) return shortReferenceAt(amp);
  char bytes[ShortReference::kMaxLength] = {};
  std::memcpy(bytes, amp, static_cast<size_t>(end - amp));
  return shortReferenceAt(bytes);
}

// The replacement text of short references, direct-mapped by a hash of
// their bytes. A reference enters once it has been read the long way; one
// whose entry another reference holds is read the long way again. The
// words looked up all begin with '&', so the empty entries (word 0) match
// none of them.
class ReferenceCache {
 public:
  struct Replacement {
    std::array<char, 4> text;  // the UTF-8 form of one character
    uint8_t length;
  };

  // The replacement of the short reference `word`, or null when it has not
  // been read before.
  const Replacement* find(uint64_t word) const {
    const size_t slot = slotOf(word);
    return words_[slot] == word ? &replacements_[slot] : nullptr;
  }

  // length is 1 to 4.
  void remember(uint64_t word, const char* text, size_t length) {
    const size_t slot = slotOf(word);
    words_[slot] = word;
    std::memcpy(replacements_[slot].text.data(), text, length);
    replacements_[slot].length = static_cast<uint8_t>(length);
  }

 private:
  static constexpr unsigned kSlotBits = 6;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  // Multiplication by a large odd constant spreads every byte of the word
  // into the top bits. Another constant than the word index's (WordIndex),
  // whose product with the same word the content loop would otherwise keep
  // in a register of its own.
  static size_t slotOf(uint64_t word) {
    constexpr uint64_t kSpread = 0xA0761D6478BD642F;
    return static_cast<size_t>((word * kSpread) >> (64 - kSlotBits));
  }
  // The words apart from their replacements: a new cache clears only them.
  // A slot's replacement is set with its word, and read only when the word
  // matches.
  std::array<uint64_t, kSlots> words_{};
  std::array<Replacement, kSlots> replacements_;
};

}  // namespace ostrel
