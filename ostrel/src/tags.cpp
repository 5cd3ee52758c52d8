// Start tags with their attributes (normalized, defaulted from the DTD,
// checked for duplicates), end tags, and the stack of open elements.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "chars.h"
#include "parser.h"
#include "reference.h"
#include "scan.h"

namespace ostrel {

namespace {

// A long value is normalized in slices of about this size; one of fewer
// than two slices, the usual value, at once.
constexpr size_t kValueSlice = 64 * 1024;
constexpr size_t kLongValue = 2 * kValueSlice;

// Up to this many attributes, a new name whose signature an earlier one has
// is compared with the earlier ones of its length; past it, the names are
// looked up in an index of their hash codes, first of this size.
constexpr size_t kAttributesCheckedByPairs = 16;
constexpr size_t kFirstAttributeIndexSize = 4 * kAttributesCheckedByPairs;

// One of 64 signatures for an attribute name; equal names have the same one.
uint8_t nameSignature(std::string_view name) {
  const auto first = static_cast<unsigned char>(name.front());
  const auto last = static_cast<unsigned char>(name.back());
  return static_cast<uint8_t>((first + 2 * last + 4 * name.size()) & 63);
}

bool isQuote(char ch) { return ch == '"' || ch == '\''; }

// An ASCII attribute name read in namespace mode: its end, null when the
// name is not ASCII or is not ended by an ASCII byte (it is then for
// scanName and the full test), and whether it is plain (see
// isPlainAttributeName). The scan stops at the first colon on its way, so
// telling a plain name takes no search of its own. Inlined: the loops of
// both namespace-mode tag readers would else share a call that costs more
// than the scan.
struct AsciiAttributeName {
  const char* end;
  bool plain;
};
[[gnu::always_inline]] inline AsciiAttributeName scanAsciiAttributeName(const char* p,
                                                                        const char* end) {
  if (!hasClass(static_cast<unsigned char>(*p), kNcNameStart)) return {nullptr, false};
  const char* q = skipAsciiNameChars<kNcName>(p + 1, end);
  bool plain = true;
  if (q != end && *q == ':') {
    plain = false;
    q = skipAsciiNameChars(q + 1, end);
  }
  if (q == end || static_cast<unsigned char>(*q) >= 0x80) return {nullptr, false};
  if (q - p == 5 && std::memcmp(p, "xmlns", 5) == 0) plain = false;
  return {q, plain};
}

// The same in plain mode, where every name counts as plain: a scan up to
// the tag's end as a local, which the stores of the loop cannot change, as
// they could change the cursor that scanName reads.
AsciiAttributeName scanAsciiName(const char* p, const char* end) {
  if (p == end || !hasClass(static_cast<unsigned char>(*p), kNameStart)) return {nullptr, true};
  const char* q = skipAsciiNameChars(p + 1, end);
  if (q == end || static_cast<unsigned char>(*q) >= 0x80) return {nullptr, true};
  return {q, true};
}

// memcpy(to, from, n), inline for the short lengths of names, in the way
// that sameName compares them.
void copyName(char* to, const char* from, size_t n) {
  const auto copyEnds = [to, from, n](auto word) {
    auto tail = word;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(&tail, from + n - sizeof word, sizeof word);
    std::memcpy(to, &word, sizeof word);
    std::memcpy(to + n - sizeof word, &tail, sizeof word);
  };
  if (n >= 8 && n <= 16) {
    copyEnds(uint64_t{});
  } else if (n >= 4 && n < 8) {
    copyEnds(uint32_t{});
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

// An attribute as most are written: one space, an ASCII name of at most
// kUsualNamePart bytes (in namespace mode, one with at most a prefix, each
// part of at most that many bytes), '=' and a quote right after it, and a
// value whose first byte that needs attention is its closing quote, mostly
// among its first 16 bytes. Read from a space p with at least
// kUsualAttributeRoom bytes to it, its name, '=', quote and first 16 value
// bytes need no test of the input's end.
constexpr size_t kUsualNamePart = 16;
constexpr size_t kUsualValueBytes = 16;
// The space, two parts with the byte after each, the quote and the value.
constexpr ptrdiff_t kUsualAttributeRoom = 1 + 2 * (kUsualNamePart + 1) + 1 + kUsualValueBytes;

struct UsualAttribute {
  const char* nameEnd;  // then '=', the quote and the value; null for any other attribute
  // The first byte of the value's first 16 that needs attention, mostly the
  // closing quote; null when there is none.
  const char* attention;
  bool plainName;  // in namespace mode: see isPlainAttributeName
};

// The first byte among the 16 of a value from valueBegin that needs
// attention, mostly the closing quote; null when there is none.
[[gnu::always_inline]] inline const char* attentionIn16(const char* valueBegin) {
#if OSTREL_USE_SSE2
  static_assert(kUsualValueBytes == 16);
  const int mask = hitsIn16(valueBegin, AttributeBytes{});
  if (mask == 0) return nullptr;
  return valueBegin + __builtin_ctz(static_cast<unsigned>(mask));
#else
  const char* const attention =
      findSpecialOrNonAscii(valueBegin, valueBegin + kUsualValueBytes, AttributeBytes{});
  return attention == valueBegin + kUsualValueBytes ? nullptr : attention;
#endif
}

// The rest of the usual attribute after the '=' at nameEnd: a quote and
// its value.
[[gnu::always_inline]] inline UsualAttribute usualValue(const char* nameEnd, bool plainName) {
  const char quote = nameEnd[1];
  if (quote != '"' && quote != '\'') return {};
  return {nameEnd, attentionIn16(nameEnd + 2), plainName};
}

// The name of the usual attribute at p, a space followed by a name's first
// byte (in namespace mode, one that may start a prefix): its end, null for
// a longer name, and in namespace mode whether it is plain.
struct UsualName {
  const char* end;
  bool plain;
};
template <bool namespaceMode>
[[gnu::always_inline]] inline UsualName usualName(const char* p) {
  const char* const nameBegin = p + 1;
  // In namespace mode the name's first part ends at a colon. A part ends
  // within kUsualNamePart bytes when the byte after them is no name byte.
  constexpr uint8_t kFirstPartClass = namespaceMode ? kNcName : kName;
  const char* const firstLimit = nameBegin + kUsualNamePart + 1;
  const char* nameEnd = skipAsciiNameChars<kFirstPartClass>(nameBegin + 1, firstLimit);
  if (nameEnd == firstLimit) return {nullptr, true};
  bool plainName = true;
  if constexpr (namespaceMode) {
    if (*nameEnd == ':') {
      // A prefix: its local part goes on up to the next byte that is no
      // name character, as in the name that the namespace scope checks.
      const char* const local = nameEnd + 1;
      const char* const localLimit = local + kUsualNamePart + 1;
      nameEnd = skipAsciiNameChars(local, localLimit);
      if (nameEnd == localLimit) return {nullptr, true};
      plainName = false;
    } else if (nameEnd - nameBegin == 5 && std::memcmp(nameBegin, "xmlns", 5) == 0) {
      plainName = false;
    }
  }
  return {nameEnd, plainName};
}

// The hash of the first four bytes of a tag's name, or of a shorter name
// and the bytes after it, that picks the shapes the tag may follow.
template <size_t entries>
size_t shapeEntryFor(const char* p) {
  static_assert(entries == 256);
  uint32_t head;
  std::memcpy(&head, p, sizeof head);
  constexpr uint32_t kGoldenRatio = 0x9E3779B1;
  return (head * kGoldenRatio) >> 24;
}

// Whether the 16 bytes at p start with the `compared` bytes of a name of a
// shape.
bool startsWith(const char* p, const char* name, uint32_t compared) {
#if OSTREL_USE_SSE2
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i known = _mm_load_si128(reinterpret_cast<const __m128i*>(name));
  const auto same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, known)));
  return (same & compared) == compared;
#else
  return std::memcmp(p, name, static_cast<size_t>(std::popcount(compared))) == 0;
#endif
}

// The length of the shape's element name when the name at p, with 16 bytes
// to read, is that name, followed by a byte that mostly follows one; else 0.
size_t elementOnShape(const TagShape& shape, const char* p) {
  if (!startsWith(p, shape.element, shape.elementCompared)) return 0;
  const char after = p[shape.elementLength];
  return after == ' ' || after == '>' || after == '/' ? shape.elementLength : 0;
}

// The tags of an element that leave its shape before it is taken anew.
constexpr uint32_t kTagShapeMisses = 8;

// The bits of `bytes` leading bytes of a name, as a match compares them.
uint32_t comparedBytes(size_t bytes) { return (uint32_t{1} << bytes) - 1; }

using name_words::sameName;

}  // namespace

// Keeps the shape of the start tag just read, at c.p, whose element name
// has 16 bytes to read before c.end, for the tags whose names hash to entry:
// in place of the shape that entry gives when the tag has its element name,
// else in a shape of its own.
// In a document that declares attribute lists, the shape also keeps what
// the declarations of the element, decls, say of its attributes.
template <bool namespaceMode, bool attributeLists>
void Parser::recordTagShape(uint16_t& entry, bool sameElement, size_t nameLength, const Cursor& c,
                            const ElementAttributes* decls) {
  const char* const name = c.p + 1;
  const char* const end = c.end;
  // A shape holds at least the first attribute.
  if (nameLength > TagShape::kLongestName || attributes_[0].nameLength() > TagShape::kLongestName) {
    return;
  }
  // A shape of its own becomes the later one, the later one the earlier.
  if (!sameElement) {
    entry = static_cast<uint16_t>((entry << 8) | (nextTagShape_ + 1));
    nextTagShape_ = static_cast<uint8_t>((nextTagShape_ + 1) % kTagShapes);
  }
  TagShape& shape = tagShapes_[(entry & 0xFF) - 1];
  // The tags of an element that has attributes of its choice, or more than
  // a shape holds, leave its shape at one place or another: it is taken
  // anew only after a few of them, rather than after each.
  if (sameElement && ++shape.misses < kTagShapeMisses) return;
  shape.misses = 0;
  // Copied whole, in a fixed number of moves, as are the attributes' below:
  // the bytes past those compared are never looked at.
  std::memcpy(shape.element, name, sizeof shape.element);
  shape.elementCompared = comparedBytes(nameLength);
  shape.elementLength = static_cast<uint32_t>(nameLength);
  // The shape takes the first attributes whose names fit in it. Counted and
  // read through locals, which the stores into the shape cannot change.
  const AttributeSlot* const slots = attributes_.data();
  const size_t count = std::min(attributes_.size(), TagShape::kAttributes);
  size_t taken = 0;
  uint64_t signatures = 0;
  uint8_t plainNames = 1;  // no names, which are plain
  bool plainSoFar = true;
  for (; taken < count; ++taken) {
    const AttributeSlot& slot = slots[taken];
    const size_t length = slot.nameLength();
    if (length > TagShape::kLongestName) break;
    if constexpr (namespaceMode) {
      plainSoFar = plainSoFar && isPlainAttributeName({slot.name, length});
      if (plainSoFar) plainNames = static_cast<uint8_t>(plainNames | 1u << (taken + 1));
    }
    // As a tag mostly writes it: one space, the name, '=' and its value's
    // quote, the byte before the value, of which a long name leaves out the
    // last one or two.
    TagShape::Attribute& known = shape.attributes[taken];
    // Taken from the tag, from the byte before the name on, unless the input
    // ends too soon after the name; the bytes around the name are then set.
    char pattern[TagShape::kLongestName + 3];
    static_assert(sizeof pattern >= sizeof known.bytes);
    const char* const before = slot.name - 1;
    if (end - before >= static_cast<ptrdiff_t>(sizeof known.bytes)) {
      std::memcpy(pattern, before, sizeof known.bytes);
    } else {
      std::memset(pattern, 0, sizeof pattern);
      std::memcpy(pattern, before, static_cast<size_t>(end - before));
    }
    pattern[0] = ' ';
    pattern[length + 1] = '=';
    pattern[length + 2] = slot.value[-1];
    const size_t compared = std::min(length + 3, sizeof known.bytes);
    std::memcpy(known.bytes, pattern, sizeof known.bytes);
    known.compared = comparedBytes(compared);
    known.length = static_cast<uint32_t>(length);
    signatures |= uint64_t{1} << nameSignature({slot.name, length});
    known.signatures = signatures;
  }
  shape.count = static_cast<uint32_t>(taken);
  if constexpr (attributeLists) {
    const size_t index = (entry & 0xFF) - 1;
    const uint32_t bit = uint32_t{1} << index;
    tagShapesWithDeclarations_ =
        decls ? tagShapesWithDeclarations_ | bit : tagShapesWithDeclarations_ & ~bit;
    ShapeDeclarations& declarations = tagShapeDeclarations_[index];
    declarations.decls = decls;
    declarations.tokens = 0;
    // The slots of an element with declarations know their declarations.
    for (size_t i = 0; decls && i < taken; ++i) {
      const int32_t declared = slots[i].declared;
      declarations.declared[i] = declared;
      if (declared >= 0 &&
          decls->attributes()[static_cast<size_t>(declared)].type != AttributeType::Cdata) {
        declarations.tokens = static_cast<uint8_t>(declarations.tokens | 1u << i);
      }
    }
  }
  if constexpr (namespaceMode) {
    tagShapePlainNames_[(entry & 0xFF) - 1] = plainNames;
    tagShapeSerials_[(entry & 0xFF) - 1] = ++tagShapesTaken_;
  }
}

// True when name is one of the attribute names read so far in the tag.
// Called for every name past the first kAttributesCheckedByPairs,
// and before that only for a name whose signature an earlier one has.
// Past them, a name that is new goes into the index as the slot that the
// tag adds for it next.
bool Parser::repeatsAttribute(std::string_view name) {
  const size_t count = attributes_.size();
  if (count < kAttributesCheckedByPairs) {
    for (const AttributeSlot& other : attributes_) {
      if (other.nameLength() == name.size() && sameName(other.name, name.data(), name.size())) {
        return true;
      }
    }
    return false;
  }
  if (count == kAttributesCheckedByPairs) {
    indexAttributeNames(kFirstAttributeIndexSize);
  } else if (2 * (count + 1) > attNameIndex_.size()) {
    indexAttributeNames(2 * attNameIndex_.size());
  }
  const size_t hash = StringHash{}(name);
  const size_t mask = attNameIndex_.size() - 1;
  AttributeNameEntry* const entries = attNameIndex_.data();
  size_t i = hash & mask;
  for (; entries[i].slot != 0; i = (i + 1) & mask) {
    if (entries[i].hash != hash) continue;
    const AttributeSlot& other = attributes_[entries[i].slot - 1];
    if (other.nameLength() == name.size() && sameName(other.name, name.data(), name.size())) {
      return true;
    }
  }
  entries[i] = {hash, count + 1};
  return false;
}

// Makes the index of the names in attributes_ anew with `size` entries, a
// power of two. The names are distinct, so each goes in without a compare.
void Parser::indexAttributeNames(size_t size) {
  attNameIndex_.clear();  // nothing of the old index is kept when it grows
  AttributeNameEntry* const entries = attNameIndex_.resizeForOverwrite(size);
  std::fill_n(entries, size, AttributeNameEntry{0, 0});
  const size_t mask = size - 1;
  for (size_t slot = 0; slot < attributes_.size(); ++slot) {
    const AttributeSlot& named = attributes_[slot];
    const size_t hash = StringHash{}({named.name, named.nameLength()});
    size_t i = hash & mask;
    while (entries[i].slot != 0) i = (i + 1) & mask;
    entries[i] = {hash, slot + 1};
  }
}

// The rest of an attribute value from v, a byte that needs attention, to
// its closing quote: where that is, and whether the value is plain (nothing
// to normalize or expand), or why the tag cannot go on.
Parser::ValueScan Parser::scanAttributeValue(Cursor& c, const char* v, char quote) {
  bool plain = true;
  for (;;) {
    if (v == c.end) return {needMore(c), v, plain};
    const auto b = static_cast<unsigned char>(*v);
    if (b == static_cast<unsigned char>(quote)) return {Step::Ok, v, plain};
    if (b == '"' || b == '\'') {
      ++v;
    } else if (b == '<') {
      return {error(XML_ERROR_LT_IN_ATTRIBUTE, v), v, plain};
    } else if (b == '&' || b == '\t' || b == '\n' || b == '\r') {
      plain = false;
      ++v;
    } else if (b < 0x80) {
      return {error(XML_ERROR_INVALID_CHAR, v), v, plain};
    } else if (const char* q = skipCheckedAttributeValue(v, c.end); q != v) {
      v = q;
    } else if (const Step s = acceptNonAscii(c, v); s != Step::Ok) {
      return {s, v, plain};
    }
    v = findAttributeSpecial(v, c.end);
  }
}

// STag         ::= '<' Name (S Attribute)* S? '>'
// EmptyElemTag ::= '<' Name (S Attribute)* S? '/>'
// Attribute    ::= Name Eq AttValue
// Built once for each mode: in namespace mode the loop also tells whether
// every attribute name is plain, which plain mode has no need of. And built
// apart for a document that declares no attribute lists, the usual one,
// whose loop then holds no lookups of declarations.
template <bool namespaceMode, bool attributeLists>
Parser::Step Parser::startTagIn(Cursor& c) {
  const char* const tagBegin = c.p;
  const char* const end = c.end;
  const char* p = tagBegin + 1;
  // The shape of a recent tag whose name started as this one's, with 16
  // bytes to compare: when the tag starts with its element name, the tag
  // follows it while its attribute names are the shape's.
  uint16_t* shapeEntry = nullptr;
  const TagShape* shape = nullptr;
  size_t shapeAttributes = 0;    // the attributes the shape gives
  size_t shapeElement = 0;       // the length of the element name when the shape gives it
  unsigned shapePlainNames = 1;  // in namespace mode: see tagShapePlainNames_
  if (end - p >= 16) {
    shapeEntry = &shapesOfName_[shapeEntryFor<kShapeEntries>(p)];
    const unsigned ways = *shapeEntry;
    if ((ways & 0xFF) != 0) {
      shape = &tagShapes_[(ways & 0xFF) - 1];
      shapeElement = elementOnShape(*shape, p);
    }
    if (shapeElement == 0 && (ways >> 8) != 0) {
      // The earlier shape, which becomes the later one.
      shape = &tagShapes_[(ways >> 8) - 1];
      shapeElement = elementOnShape(*shape, p);
      if (shapeElement != 0) *shapeEntry = static_cast<uint16_t>((ways >> 8) | (ways << 8));
    }
    if (shapeElement != 0) {
      p += shapeElement;
      shapeAttributes = shape->count;
      if constexpr (namespaceMode) {
        shapePlainNames = tagShapePlainNames_[static_cast<size_t>(shape - tagShapes_.data())];
      }
    }
  }
  if (shapeElement == 0) {
    if (const Step s = scanName(c, p, XML_ERROR_LT_NOT_MARKUP); s != Step::Ok) return s;
  }
  const auto nameLength = static_cast<size_t>(p - tagBegin - 1);
  // The slots are filled through a pointer and counted in a local, which
  // the stores of the loop cannot change; attributes_ takes the count in
  // before each call that reads it, and at the end.
  attributes_.clear();
  AttributeSlot* slots = attributes_.data();
  size_t count = 0;
  const auto repeats = [this, &count](std::string_view name) {
    attributes_.truncate(count);
    return repeatsAttribute(name);
  };
  uint64_t signatures = 0;  // a bit for each signature of the names read
  // Mostly empty already: the tag before had no value to normalize.
  if (!normalizedValues_.empty()) normalizedValues_.clear();
  const ElementAttributes* decls = nullptr;
  if (attributeLists) {
    decls = dtd_->findAttributeList(tagBegin + 1, nameLength, end);
  }
  bool empty = false;
  bool plainNames = true;
  // Attribute names are unique: checked as each name is read, so the
  // error is at the first repetition.
  const auto checkNewName = [&](std::string_view name) {
    const uint64_t signatureBit = uint64_t{1} << nameSignature(name);
    if (count >= kAttributesCheckedByPairs) [[unlikely]] {
      // Past a few attributes every name is looked up, and what the tag
      // holds for them is checked as it grows.
      if (repeats(name)) return XML_ERROR_DUPLICATE_ATTRIBUTE;
      if (tooLarge(tagBegin, name.data() + name.size(), count + 1)) {
        return XML_ERROR_TOKEN_TOO_LARGE;
      }
    } else if ((signatures & signatureBit) != 0 && repeats(name)) {
      return XML_ERROR_DUPLICATE_ATTRIBUTE;
    }
    signatures |= signatureBit;
    return XML_ERROR_NONE;
  };
  // A slot for an attribute, its value as written. Filled in place, which
  // costs less than a slot built aside and copied; a slot left half-filled by
  // an error is never read, as each tag starts with none. Forced inline: left
  // to the compiler, it made the namespace-mode loop take more instructions.
  // fillSlot takes a slot that there is room for, addSlot makes the room.
  const auto fillSlot = [&](const char* nameBegin, const char* nameEnd, const char* valueBegin,
                            const char* valueEnd) __attribute__((always_inline))
                            ->AttributeSlot& {
    AttributeSlot& slot = slots[count++];
    slot.name = nameBegin;
    slot.nameEnd = nameEnd;
    slot.value = valueBegin;
    slot.valueEnd = valueEnd;
    slot.normalizedOffset = AttributeSlot::kAsWritten;
    return slot;
  };
  const auto addSlot = [&](const char* nameBegin, const char* nameEnd, const char* valueBegin,
                           const char* valueEnd) __attribute__((always_inline))
                           ->AttributeSlot& {
    if (count == attributes_.capacity()) [[unlikely]] {
      attributes_.truncate(count);
      slots = attributes_.resizeForOverwrite(count + 1);
    }
    return fillSlot(nameBegin, nameEnd, valueBegin, valueEnd);
  };
  size_t knownCount = 0;  // attributes that the shape gave
  bool ended = false;     // the tag's '>' or '/>' has been read
  // In a document that declares attribute lists: the tag left its shape at
  // a name of the shape, whose value the general loop reads.
  bool valueLeft = false;
  // A tag without attributes mostly ends right after its name. The input
  // may end there too, at its final byte or at the end of a buffer.
  if (p != end && *p == '>') {
    ++p;
  } else {
    // First the attributes that the shape gives, in the usual form with
    // values that need no normalizing: no name to scan, no duplicate check,
    // and for an element with declared attributes no lookup of their names.
    const ShapeDeclarations* declarations = nullptr;
    if constexpr (attributeLists) {
      if (decls && shapeAttributes != 0) {
        const auto index = static_cast<size_t>(shape - tagShapes_.data());
        declarations = &tagShapeDeclarations_[index];
        if (((tagShapesWithDeclarations_ >> index) & 1) == 0 || declarations->decls != decls) {
          shapeAttributes = 0;
        }
      }
    }
    {
      // Room for the slots of the attributes that the shape gives, made
      // once rather than for each.
      if (attributes_.capacity() < shapeAttributes) [[unlikely]] {
        slots = attributes_.reserve(shapeAttributes);
      }
      while (count < shapeAttributes && end - p >= kUsualAttributeRoom) {
        const TagShape::Attribute& known = shape->attributes[count];
        if (!startsWith(p, known.bytes, known.compared)) break;
        const char* const nameEnd = p + 1 + known.length;
        const char* const valueBegin = nameEnd + 2;
        const char quote = nameEnd[1];
        // A long name leaves its '=' or quote out of the compare.
        if (known.length > TagShape::kWholeAttributeName && (*nameEnd != '=' || !isQuote(quote))) {
          break;
        }
        // Mostly the value ends in its first 16 bytes, all before end.
        const char* valueEnd = attentionIn16(valueBegin);
        if (!valueEnd || *valueEnd != quote) [[unlikely]] {
          if (!valueEnd) valueEnd = findAttributeSpecial(valueBegin + kUsualValueBytes, end);
          if (valueEnd == end || *valueEnd != quote) {
            if constexpr (attributeLists) {
              // References, which the values of such documents mostly hold
              // when they need more than their quote, are expanded there.
              if (valueEnd != end && *valueEnd == '&') {
                valueLeft = true;
                break;
              }
            }
            // Characters of other scripts are checked here; a value to
            // normalize is read again by the general loop.
            const ValueScan scan = scanAttributeValue(c, valueEnd, quote);
            if (scan.step != Step::Ok) return scan.step;
            if (!scan.plain) {
              if constexpr (attributeLists) valueLeft = true;
              break;
            }
            valueEnd = scan.end;
          }
        }
        int32_t declared = -1;
        if constexpr (attributeLists) {
          if (decls) {
            // A value that its declared type normalizes, one with a space,
            // is read again by the general loop.
            if (((declarations->tokens >> count) & 1) != 0 &&
                std::memchr(valueBegin, ' ', static_cast<size_t>(valueEnd - valueBegin)) !=
                    nullptr) {
              valueLeft = true;
              break;
            }
            declared = declarations->declared[count];
          }
        }
        // The offset of a normalized value is left unwritten: these values
        // are as written, which the slots take in when a later value of the
        // tag is normalized.
        AttributeSlot& slot = slots[count++];
        slot.name = p + 1;
        slot.nameEnd = nameEnd;
        slot.value = valueBegin;
        slot.valueEnd = valueEnd;
        if constexpr (attributeLists) slot.declared = declared;
        p = valueEnd + 1;
      }
      knownCount = count;
      if constexpr (namespaceMode) {
        plainNames = ((shapePlainNames >> knownCount) & 1) != 0;
      }
      // Mostly the tag ends right after the attributes that its shape gives,
      // all of them (or none, without a shape, as in "<a/>"): the loop below
      // would first look for one more attribute.
      if (knownCount == shapeAttributes && end - p >= 2) {
        if (p[0] == '>') {
          ++p;
          ended = true;
        } else if (p[0] == '/' && p[1] == '>') {
          p += 2;
          empty = true;
          ended = true;
        }
      }
      // The names after them are checked from their signatures.
      if (!ended && knownCount > 0) signatures = shape->attributes[knownCount - 1].signatures;
    }
    while (!ended) {
      const char* nameBegin;
      const char* nameEnd;
      const char* valueBegin;
      const char* valueEnd;
      bool plain = true;  // nothing to normalize or expand
      // Mostly the usual attribute, read without a test of the input's end.
      UsualAttribute usual{};
      if (end - p >= kUsualAttributeRoom && *p == ' ' &&
          hasClass(static_cast<unsigned char>(p[1]), namespaceMode ? kNcNameStart : kNameStart)) {
        const UsualName name = usualName<namespaceMode>(p);
        if (name.end && *name.end == '=') usual = usualValue(name.end, name.plain);
      }
      if (usual.nameEnd) [[likely]] {
        nameBegin = p + 1;
        nameEnd = usual.nameEnd;
        if constexpr (namespaceMode) plainNames &= usual.plainName;
        valueBegin = nameEnd + 2;
        valueEnd = usual.attention;
        const std::string_view name(nameBegin, static_cast<size_t>(nameEnd - nameBegin));
        if (const XML_Error e = checkNewName(name); e != XML_ERROR_NONE) {
          return error(e, e == XML_ERROR_DUPLICATE_ATTRIBUTE ? nameBegin : tagBegin);
        }
        const char quote = nameEnd[1];
        if (!valueEnd || *valueEnd != quote) [[unlikely]] {
          // A value with more to it than 16 plain bytes and the quote.
          if (!valueEnd) valueEnd = findAttributeSpecial(valueBegin + kUsualValueBytes, end);
          if (valueEnd == end || *valueEnd != quote) {
            const ValueScan scan = scanAttributeValue(c, valueEnd, quote);
            if (scan.step != Step::Ok) return scan.step;
            valueEnd = scan.end;
            plain = scan.plain;
          }
        }
      } else {
        // Else one space and the next attribute's name, with more to read
        // than the usual one; or the end of the tag, more space, or a name
        // that starts with a byte >= 0x80.
        const char* afterSpace = p + 1;
        if (end - p < 2 || *p != ' ' ||
            !hasClass(static_cast<unsigned char>(*afterSpace), kNameStart)) {
          // The '>' or '/>' that ends most tags comes right after the last
          // value.
          if (end - p >= 2 && p[0] == '/' && p[1] == '>') {
            p += 2;
            empty = true;
            break;
          }
          afterSpace = p != end && *p == '>' ? p : skipSpace(p, end);
          if (afterSpace == end) return needMore(c);
          if (*afterSpace == '>') {
            p = afterSpace + 1;
            break;
          }
          if (*afterSpace == '/') {
            if (afterSpace + 1 == end) return needMore(c);
            if (afterSpace[1] != '>') return error(XML_ERROR_SLASH_NOT_ENDING_TAG, afterSpace + 1);
            p = afterSpace + 2;
            empty = true;
            break;
          }
          if (afterSpace == p) {
            if (!c.final && incompleteChar(p, end)) return Step::NeedMore;
            const bool nextName = count > 0 && scanNameChars(p, end, true) != p;
            return failSyntax(p, end,
                              nextName ? XML_ERROR_MISSING_SPACE_BETWEEN_ATTRIBUTES
                                       : XML_ERROR_BAD_CHAR_IN_START_TAG);
          }
        }
        // An attribute: Name Eq AttValue.
        nameBegin = afterSpace;
        p = nameBegin;
        const AsciiAttributeName ascii =
            namespaceMode ? scanAsciiAttributeName(nameBegin, end) : scanAsciiName(nameBegin, end);
        if (ascii.end) [[likely]] {
          p = ascii.end;
          plainNames &= ascii.plain;
        } else {
          if (const Step s = scanName(c, p, XML_ERROR_BAD_CHAR_IN_START_TAG); s != Step::Ok)
            return s;
          if (namespaceMode &&
              !isPlainAttributeName({nameBegin, static_cast<size_t>(p - nameBegin)})) {
            plainNames = false;
          }
        }
        nameEnd = p;
        const std::string_view name(nameBegin, static_cast<size_t>(nameEnd - nameBegin));
        if (const XML_Error e = checkNewName(name); e != XML_ERROR_NONE) {
          return error(e, e == XML_ERROR_DUPLICATE_ATTRIBUTE ? nameBegin : tagBegin);
        }
        // Eq ::= S? '=' S?, mostly written without the spaces.
        if (p == end || *p != '=') [[unlikely]] {
          p = skipSpace(p, end);
          if (p == end) return needMore(c);
          if (*p != '=') return error(XML_ERROR_MISSING_EQUALS, p);
        }
        ++p;
        if (p == end || !isQuote(*p)) [[unlikely]] {
          p = skipSpace(p, end);
          if (p == end) return needMore(c);
          if (!isQuote(*p)) return error(XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, p);
        }
        const char quote = *p;
        valueBegin = p + 1;
        // Mostly the first byte that needs attention is the closing quote.
        valueEnd = findAttributeSpecial(valueBegin, end);
        if (valueEnd == end || *valueEnd != quote) [[unlikely]] {
          const ValueScan scan = scanAttributeValue(c, valueEnd, quote);
          if (scan.step != Step::Ok) return scan.step;
          valueEnd = scan.end;
          plain = scan.plain;
        }
      }
      p = valueEnd + 1;
      AttributeSlot& slot = addSlot(nameBegin, nameEnd, valueBegin, valueEnd);
      bool cdata = true;
      if (decls) {
        slot.declared =
            decls->indexOfInTag({nameBegin, static_cast<size_t>(nameEnd - nameBegin)}, end);
        cdata = slot.declared < 0 || decls->attributes()[static_cast<size_t>(slot.declared)].type ==
                                         AttributeType::Cdata;
      }
      // A plain value of another type is its own normal form unless it holds a space.
      const auto valueLength = static_cast<size_t>(valueEnd - valueBegin);
      if (!plain || (!cdata && std::memchr(valueBegin, ' ', valueLength) != nullptr)) [[unlikely]] {
        // An offset that the slot cannot hold fails the tag.
        if (normalizedValues_.size() >= AttributeSlot::kAsWritten) {
          return error(XML_ERROR_TOKEN_TOO_LARGE, tagBegin);
        }
        // At the tag's first value to normalize, the slots that its shape
        // gave take in that their values are as written.
        if (normalizedValues_.empty()) {
          for (size_t i = 0; i < knownCount; ++i)
            slots[i].normalizedOffset = AttributeSlot::kAsWritten;
        }
        slot.normalizedOffset = static_cast<uint32_t>(normalizedValues_.size());
        // Room for the value as written, which its normal form rarely exceeds.
        normalizedValues_.reserve(normalizedValues_.size() + valueLength + 1);
        const char* culprit = valueBegin;
        const AttributeValueContext context{cdata, ReferenceContext::AttributeValue};
        const XML_Error e =
            valueLength < kLongValue
                ? normalizeAttributeValue(*dtd_, *this, context, valueBegin, valueEnd,
                                          normalizedValues_, &culprit)
                : normalizeLongValue(context, tagBegin, valueBegin, valueEnd, &culprit);
        if (e != XML_ERROR_NONE) return error(e, culprit);
        normalizedValues_.push_back('\0');
      }
    }
  }
  attributes_.truncate(count);
  if (tooLarge(tagBegin, p, count)) return error(XML_ERROR_TOKEN_TOO_LARGE, tagBegin);
  // A tag that did not follow its shape to its end gives a shape of its own.
  // One without attributes gives none: after a short name, the text that
  // follows its tag would give it a hash of its own each time.
  // One that left it only for a value, with the shape's names, keeps it.
  if (shapeEntry && count > knownCount && !valueLeft) {
    recordTagShape<namespaceMode, attributeLists>(*shapeEntry, shapeElement != 0, nameLength, c,
                                                  decls);
  }
  c.p = p;
  if constexpr (namespaceMode) {
    plainAttributeNames_ = plainNames;
    // A tag of the shape's element whose attributes the shape gave, each
    // one, names what the shape names, within what the scope keeps of it.
    // Told only when some name is not plain: a tag of plain names costs the
    // scope no more than finding its element name.
    static_assert(TagShape::kLongestName <= NamespaceScope::kWholeName &&
                  TagShape::kAttributes <= NamespaceScope::kSameNamesAttributes &&
                  kTagShapes <= NamespaceScope::kSameNamesMemos);
    if (!plainNames) {
      sameNames_ = {};
      if (shapeElement != 0 && !decls && count == knownCount) {
        const auto index = static_cast<size_t>(shape - tagShapes_.data());
        sameNames_ = {index, tagShapeSerials_[index] * (TagShape::kAttributes + 1) + count};
      }
    }
  }
  if (!reportStartElement<namespaceMode>(tagBegin, p, nameLength, decls, empty)) {
    return Step::Error;
  }
  return Step::Ok;
}

template Parser::Step Parser::startTagIn<false, false>(Cursor& c);
template Parser::Step Parser::startTagIn<false, true>(Cursor& c);
template Parser::Step Parser::startTagIn<true, false>(Cursor& c);
template Parser::Step Parser::startTagIn<true, true>(Cursor& c);

// Builds the attribute array: a copy of the tag in which names and values
// are terminated in place, normalized values where they were built, then the
// declared defaults of attributes the tag did not specify. Finds the ID
// attribute. Returns the element's name, zero-terminated at the top of the
// name stack, possibly followed there by the rest of the tag, with at least
// roomAfterName bytes after its terminator.
// Inlined, like reportStartElement, into startTag: the calls are a
// measurable part of the cost of a tag.
namespace {
constexpr size_t kLongTag = 64 * 1024;

// Whether the start tag that goes on at p ends before end: a '>' comes
// there outside quotes.
bool tagEndsBefore(const char* p, const char* end) {
  while (p < end) {
    const char b = *p++;
    if (b == '>') return true;
    if (b == '"' || b == '\'') {
      p = static_cast<const char*>(std::memchr(p, b, static_cast<size_t>(end - p)));
      if (!p) return false;
      ++p;
    }
  }
  return false;
}

// The end of the slice of a value [begin, end) that starts at begin: after a
// white space byte, which ends any reference before it and no line end
// spans; the end of the value when less than two slices are left.
const char* valueSliceEnd(const char* begin, const char* end) {
  if (static_cast<size_t>(end - begin) < kLongValue) return end;
  for (const char* p = begin + kValueSlice; p < end; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n') return p + 1;
  }
  return end;
}
}  // namespace

// Normalizes the long value [begin, end) into normalizedValues_. A CDATA
// value in the parser's own buffer, in a tag that the window holds whole,
// is not read again: it is normalized a slice at a time, and each slice's
// text, its position kept, is released, so that the value and its normal
// form do not both take memory.
XML_Error Parser::normalizeLongValue(AttributeValueContext context, const char* tagBegin,
                                     const char* begin, const char* end, const char** culprit) {
  const auto length = static_cast<size_t>(end - begin);
  const bool ownText = context.cdata && ownWritable(begin, length);
  // The end of the tag is looked for once, not after each of its values.
  if (ownText && tagEndScannedFor_ != tagBegin) {
    tagEndScannedFor_ = tagBegin;
    tagEndsInWindow_ = tagEndsBefore(end + 1, windowEnd_);
  }
  if (!ownText || !tagEndsInWindow_) {
    return normalizeAttributeValue(*dtd_, *this, context, begin, end, normalizedValues_, culprit);
  }
  for (const char* slice = begin; slice < end;) {
    const char* sliceEnd = valueSliceEnd(slice, end);
    const XML_Error e =
        normalizeAttributeValue(*dtd_, *this, context, slice, sliceEnd, normalizedValues_, culprit);
    if (e != XML_ERROR_NONE) return e;
    markPosition(sliceEnd);
    buf_.release(static_cast<size_t>(slice - buf_.data()),
                 static_cast<size_t>(sliceEnd - buf_.data()));
    slice = sliceEnd;
  }
  return XML_ERROR_NONE;
}

// The attributes of a long tag, which is not copied whole: the names are
// copied, as the byte after one may be a line end; a value as written is
// terminated in place at its closing quote when the tag is writable (in the
// parser's own buffer), else copied; a normalized value is used where it is.
void Parser::longTagAttributes(const char* tag, char* writable, const char** specified) {
  // A slot's offset counts only once some value of the tag is normalized.
  const bool anyNormalized = !normalizedValues_.empty();
  size_t copyLength = 0;
  for (const AttributeSlot& slot : attributes_) {
    copyLength += slot.nameLength() + 1;
    if (!writable && !(anyNormalized && slot.normalized()))
      copyLength += static_cast<size_t>(slot.valueEnd - slot.value) + 1;
  }
  char* out = tagText_.resizeForOverwrite(copyLength);
  const auto copy = [&out](const char* from, size_t length) {
    std::memcpy(out, from, length);
    out[length] = '\0';
    const char* copied = out;
    out += length + 1;
    return copied;
  };
  for (size_t i = 0; i < attributes_.size(); ++i) {
    const AttributeSlot& slot = attributes_[i];
    specified[2 * i] = copy(slot.name, slot.nameLength());
    if (anyNormalized && slot.normalized()) {
      specified[2 * i + 1] = normalizedValues_.data() + slot.normalizedOffset;
    } else if (writable) {
      writable[slot.valueEnd - tag] = '\0';
      specified[2 * i + 1] = writable + (slot.value - tag);
    } else {
      specified[2 * i + 1] = copy(slot.value, static_cast<size_t>(slot.valueEnd - slot.value));
    }
  }
}

[[gnu::always_inline]] inline char* Parser::buildAttributes(const char* tagBegin,
                                                            const char* tagEnd, size_t nameLength,
                                                            const ElementAttributes* decls,
                                                            size_t roomAfterName) {
  const size_t count = attributes_.size();
  // With room for the terminator, which most elements, having no declared
  // defaults, put right after the specified attributes.
  const char** specified = atts_.resizeForOverwrite(2 * count + 1);
  specified[2 * count] = nullptr;
  // The name stack gets the element's name after a byte left for a '<'.
  const size_t stackTop = elementNames_.size();
  const auto tagLength = static_cast<size_t>(tagEnd - tagBegin);
  char* name;
  if (count > 0 && tagLength < kLongTag) {
    // Ordinary tags are copied whole onto the name stack: the element's
    // name then needs no copy of its own, and the caller drops the rest once
    // the handler has seen it. The byte after a name or a value is markup
    // (space, '=', '>', '/' or a quote), so the copy has room for each
    // terminator. The slots are read through a local pointer, which the
    // stores of bytes cannot change.
    char* copy = elementNames_.resizeForOverwrite(stackTop + tagLength + roomAfterName) + stackTop;
    std::memcpy(copy, tagBegin, tagLength);
    // A byte of the tag lies in the copy at one distance, computed once in
    // addresses: copy + (at - tagBegin) would cost two operations a pointer.
    const uintptr_t toCopy =
        reinterpret_cast<uintptr_t>(copy) - reinterpret_cast<uintptr_t>(tagBegin);
    const auto inCopy = [toCopy](const char* at) {
      return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(at) + toCopy);
    };
    const AttributeSlot* const slots = attributes_.begin();
    // The slots and the pairs are walked by pointers, with no index to scale.
    const char** pair = specified;
    const AttributeSlot* slot = slots;
    for (size_t left = count; left != 0; --left, ++slot, pair += 2) {
      *inCopy(slot->nameEnd) = '\0';
      *inCopy(slot->valueEnd) = '\0';
#if OSTREL_USE_SSE2 && defined(__x86_64__)
      // The name and the value, side by side in the slot as in the array,
      // moved into the copy by one addition.
      static_assert(offsetof(AttributeSlot, value) == offsetof(AttributeSlot, name) + 8);
      const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&slot->name));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pair),
                       _mm_add_epi64(both, _mm_set1_epi64x(static_cast<long long>(toCopy))));
#else
      pair[0] = inCopy(slot->name);
      pair[1] = inCopy(slot->value);
#endif
    }
    // A normalized value, if the tag has one, is where it was built.
    if (!normalizedValues_.empty()) {
      for (size_t i = 0; i < count; ++i) {
        if (slots[i].normalized()) {
          specified[2 * i + 1] = normalizedValues_.data() + slots[i].normalizedOffset;
        }
      }
    }
    name = copy + 1;
  } else {
    // Long tags are not copied whole, so as not to double their cost.
    if (count > 0) longTagAttributes(tagBegin, ownWritable(tagBegin, tagLength), specified);
    name = elementNames_.resizeForOverwrite(stackTop + 1 + nameLength + 1 + roomAfterName) +
           stackTop + 1;
    copyName(name, tagBegin + 1, nameLength);
  }
  name[nameLength] = '\0';
  specifiedAttributeCount_ = static_cast<int>(2 * count);
  idAttributeIndex_ = -1;
  if (decls) {
    // Mostly a tag specifies no attribute that has a default, and gets all
    // of them, in one copy; the ID attribute is then the first declared ID
    // that it specifies or that has a default.
    const AttributeDef* const defined = decls->attributes().data();
    bool specifiesDefault = false;
    uint32_t specifiedId = ElementAttributes::kNoDefaultedId;
    size_t specifiedIdSlot = 0;
    const AttributeSlot* const slots = attributes_.begin();
    for (size_t i = 0; i < count; ++i) {
      if (slots[i].declared < 0) continue;
      const auto d = static_cast<uint32_t>(slots[i].declared);
      specifiesDefault |= defined[d].hasDefault();
      if (defined[d].type == AttributeType::Id && d < specifiedId) {
        specifiedId = d;
        specifiedIdSlot = i;
      }
    }
    if (!specifiesDefault) {
      const std::vector<const char*>& pairs = decls->defaultPairs();
      specified = atts_.resizeForOverwrite(2 * count + pairs.size() + 1);
      std::copy(pairs.begin(), pairs.end(), specified + 2 * count);
      specified[2 * count + pairs.size()] = nullptr;
      const uint32_t defaultedId = decls->firstDefaultedId();
      if (specifiedId < defaultedId) {
        idAttributeIndex_ = static_cast<int>(2 * specifiedIdSlot);
      } else if (defaultedId != ElementAttributes::kNoDefaultedId) {
        idAttributeIndex_ = static_cast<int>(2 * (count + decls->firstDefaultedIdPosition()));
      }
      if (namespaces_ && !decls->defaultNamesPlain()) {
        plainAttributeNames_ = false;
        sameNames_ = {};  // a default is no name of the tag's shape
      }
      return name;
    }
    atts_.resizeForOverwrite(2 * count);
    const std::vector<AttributeDef>& defs = decls->attributes();
    if (specifiedSlot_.size() < defs.size()) specifiedSlot_.resize(defs.size(), -1);
    for (size_t i = 0; i < attributes_.size(); ++i) {
      const int32_t declared = attributes_[i].declared;
      if (declared >= 0) specifiedSlot_[static_cast<size_t>(declared)] = static_cast<int32_t>(i);
    }
    // The ID attribute is the first declared ID that the element has,
    // specified or defaulted; a defaulted one gets its index as it is added.
    uint32_t defaultedId = UINT32_MAX;
    for (const uint32_t d : decls->ids()) {
      if (specifiedSlot_[d] >= 0) {
        idAttributeIndex_ = 2 * specifiedSlot_[d];
        break;
      }
      const DefaultKind kind = defs[d].defaultKind;
      if (kind == DefaultKind::Value || kind == DefaultKind::Fixed) {
        defaultedId = d;
        break;
      }
    }
    for (const uint32_t d : decls->defaulted()) {
      if (specifiedSlot_[d] >= 0) continue;
      const AttributeDef& def = defs[d];
      if (d == defaultedId) idAttributeIndex_ = static_cast<int>(atts_.size());
      if (namespaces_ && !isPlainAttributeName(def.name)) {
        plainAttributeNames_ = false;
        sameNames_ = {};  // a default is no name of the tag's shape
      }
      atts_.push_back(def.name.c_str());
      atts_.push_back(def.value.c_str());
    }
    for (size_t i = 0; i < attributes_.size(); ++i) {
      const int32_t declared = attributes_[i].declared;
      if (declared >= 0) specifiedSlot_[static_cast<size_t>(declared)] = -1;
    }
    atts_.push_back(nullptr);
  }
  return name;
}

// The length of each attribute name in atts_, specified or defaulted.
[[gnu::always_inline]] inline std::span<const size_t> Parser::attributeNameLengths() {
  const size_t pairs = (atts_.size() - 1) / 2;
  size_t* lengths = attNameLengths_.resizeForOverwrite(pairs);
  size_t i = 0;
  for (; i < attributes_.size(); ++i) lengths[i] = attributes_[i].nameLength();
  for (; i < pairs; ++i) lengths[i] = std::strlen(atts_[2 * i]);
  return {lengths, pairs};
}

template <bool namespaceMode>
[[gnu::always_inline]] inline bool Parser::reportStartElement(const char* tagBegin,
                                                              const char* tagEnd, size_t rawLength,
                                                              const ElementAttributes* decls,
                                                              bool empty) {
  // The element stack keeps the name, zero-terminated, for the end tag; in
  // namespace mode also what the scope keeps for the element, such as the
  // slot of the name reported for it.
  OpenElement e;
  const size_t stackTop = elementNames_.size();
  NamespaceScope::OpenElement scoped;
  constexpr size_t kScopedRoom = namespaceMode ? sizeof scoped : 0;
  const char* name = buildAttributes(tagBegin, tagEnd, rawLength, decls, kScopedRoom);
  e.nameOffset = stackTop + 1;
  e.nameLength = rawLength;
  const char** atts = atts_.data();
  bool declares = false;  // the tag made bindings, whose events come first
  // Read once, as the handlers called below could change it for all the
  // compiler knows; outside namespace mode there is none.
  NamespaceScope* scope = nullptr;
  if constexpr (namespaceMode) {
    scope = nsScope_.get();
    const char* repeated = nullptr;
    if (scope && !plainAttributeNames_ && sameNames_.names != 0)
      repeated = scope->startRepeatedElement(sameNames_, atts, scoped);
    if (repeated) {
      name = repeated;
      declares = scoped.marked;
      // Its xmlns attributes are dropped already; all its attributes are specified.
      if (declares) specifiedAttributeCount_ = 2 * scope->keptAttributes();
    } else if (scope) {
      const NamespaceScope::StartResult r = scope->startElement(
          {name, rawLength}, atts,
          plainAttributeNames_ ? std::span<const size_t>() : attributeNameLengths(), scoped,
          sameNames_);
      if (r.error != XML_ERROR_NONE) {
        const char* at = tagBegin + 1;
        if (r.culprit >= 0 && static_cast<size_t>(r.culprit) < attributes_.size()) {
          at = attributes_[static_cast<size_t>(r.culprit)].name;
        }
        return fail(r.error, at);
      }
      name = r.name;
      declares = scoped.marked && scope->declared();
      if (declares) scope->dropDeclarations(atts, specifiedAttributeCount_, idAttributeIndex_);
    }
  }
  if (phase_ == Phase::Prolog) phase_ = Phase::Content;
  if (!empty) elements_.push_back(e);
  if (declares) reportStartNamespaces(tagBegin, *scope);
  emit(markupOf(tagBegin, tagEnd), handlers.startElement, name, atts);
  if (empty) {
    emit(marklessAt(tagBegin), handlers.endElement, name);
    if constexpr (namespaceMode) {
      if (scope && scope->endElement(scoped).unbound)
        reportEndNamespaces(tagBegin, scope->endedPrefixes());
    }
    elementNames_.truncate(stackTop);
    if (elements_.empty() && kind_ == EntityKind::Document) phase_ = Phase::Epilog;
  } else {
    // The room that buildAttributes left holds what the scope keeps.
    const size_t nameEnd = e.nameOffset + rawLength + 1;
    elementNames_.truncate(nameEnd + kScopedRoom);
    if constexpr (namespaceMode)
      std::memcpy(elementNames_.data() + nameEnd, &scoped, sizeof scoped);
  }
  return true;
}

// Namespace events have no markup for the default handler: without a handler
// of their own, they need not be walked.
void Parser::reportStartNamespaces(const char* at, NamespaceScope& scope) {
  if (!handlers.startNamespace) return;
  for (const NamespaceScope::Declaration& d : scope.declarations()) {
    emit(marklessAt(at), handlers.startNamespace, d.prefix, d.uri);
  }
}

void Parser::reportEndNamespaces(const char* at, std::span<const char* const> prefixes) {
  if (!handlers.endNamespace) return;
  for (const char* prefix : prefixes) emit(marklessAt(at), handlers.endNamespace, prefix);
}

// Inlined into endTag, like the start tag's reporting into startTag. The
// stack is read again after the handler, which holds fewer values across it.
[[gnu::always_inline]] inline void Parser::reportEndElement(const char* begin, const char* end) {
  if (nsScope_) {
    const OpenElement& top = elements_.back();
    const NamespaceScope::EndResult ended =
        nsScope_->endElement(scopedAfter(elementNames_.data() + top.nameOffset, top.nameLength));
    emit(markupOf(begin, end), handlers.endElement, ended.name);
    if (ended.unbound) reportEndNamespaces(begin, nsScope_->endedPrefixes());
  } else {
    emit(markupOf(begin, end), handlers.endElement,
         elementNames_.data() + elements_.back().nameOffset);
  }
  popElement();
}

// Any end tag: the usual one here, in namespace mode or in entity text,
// and the others, with their errors, in endTagSlow.
Parser::Step Parser::endTag(Cursor& c) {
  const char* const tagBegin = c.p;
  if (frames_.empty()) {
    if (const char* end = innermostEndTag(c).end) {
      if (tooLarge(tagBegin, end)) return error(XML_ERROR_TOKEN_TOO_LARGE, tagBegin);
      c.p = end;
      reportEndElement(tagBegin, end);
      return Step::Ok;
    }
  }
  return endTagSlow(c);
}

// Any end tag, with its errors: kept apart from the usual case, which then
// needs less of a call frame.
Parser::Step Parser::endTagSlow(Cursor& c) {
  const char* const tagBegin = c.p;
  const char* p = tagBegin + 2;
  if (const Step s = scanName(c, p, XML_ERROR_END_TAG_NAME_MISSING); s != Step::Ok) return s;
  const std::string_view name(tagBegin + 2, static_cast<size_t>(p - tagBegin - 2));
  p = skipSpace(p, c.end);
  if (p == c.end) return needMore(c);
  if (*p != '>') return error(XML_ERROR_BAD_END_TAG, p);
  ++p;
  if (tooLarge(tagBegin, p)) return error(XML_ERROR_TOKEN_TOO_LARGE, tagBegin);
  const size_t floor = frames_.empty() ? 0 : frames_.back().depthAtStart;
  if (elements_.size() <= floor) {
    return error(phase_ == Phase::Prolog   ? XML_ERROR_END_TAG_WITHOUT_START
                 : phase_ == Phase::Epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT
                                           : XML_ERROR_ENTITY_NOT_BALANCED,
                 tagBegin);
  }
  const OpenElement& top = elements_.back();
  if (top.nameLength != name.size() ||
      !std::equal(name.begin(), name.end(), elementNames_.data() + top.nameOffset)) {
    return error(XML_ERROR_TAG_MISMATCH, tagBegin);
  }
  c.p = p;
  reportEndElement(tagBegin, p);
  return Step::Ok;
}

}  // namespace ostrel
