// The document type declaration: the tables that declarations fill (entities,
// attribute lists), shared by a document parser and its entity parsers, and
// the reader that parses declarations. Notation declarations are reported,
// and kept by no table: nothing here reads them again.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostrel.h"
#include "position.h"

namespace ostrel {

// Loads for the name hash and comparison, which read names a word at a time,
// and the words by which WordIndex finds short names.
namespace name_words {
inline uint64_t byte(char c) { return static_cast<unsigned char>(c); }
inline uint32_t load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline uint64_t load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// The bytes of a name of n < 8 bytes in one word: overlapping loads from
// both ends cover every byte.
inline uint64_t shortWord(const char* p, size_t n) {
  if (n >= 4) return load32(p) | uint64_t{load32(p + n - 4)} << 32;
  if (n > 0) return byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16;
  return 0;
}
// memcmp(a, b, n) == 0, inline for the short lengths of names: up to 16
// bytes, the first and last words of the two overlap when n is not a
// multiple of one.
inline bool sameName(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) {
    return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
  }
  if (n >= 4 && n < 8) {
    return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
  }
  if (n < 4) return shortWord(a, n) == shortWord(b, n);
  return std::memcmp(a, b, n) == 0;
}
// The words of WordIndex: the bytes of a name (or of "&name;") in memory
// order, the bytes past them zeroed. A name holds no zero byte, so the word
// tells its length too.
inline constexpr size_t kWordBytes = sizeof(uint64_t);
// The word of the n bytes at p, 0 < n <= kWordBytes, with kWordBytes bytes
// to read there.
inline uint64_t leadingWord(const char* p, size_t n) {
  const auto past = static_cast<unsigned>(8 * (kWordBytes - n));
  const uint64_t kept =
      std::endian::native == std::endian::little ? ~uint64_t{0} >> past : ~uint64_t{0} << past;
  return load64(p) & kept;
}
// The word of [begin, end), at most kWordBytes bytes, wherever they are.
inline uint64_t wordOf(const char* begin, const char* end) {
  char bytes[kWordBytes] = {};
  std::memcpy(bytes, begin, static_cast<size_t>(end - begin));
  return load64(bytes);
}
}  // namespace name_words

// Names are short: an inline hash that reads 8-byte words costs a few
// instructions where the standard library's out-of-line one costs dozens.
// It is deliberately not noexcept: libstdc++ then keeps each key's hash code
// in its node, so that a lookup compares codes before names and walks a
// bucket without hashing the keys it meets.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    using namespace name_words;
    const char* p = s.data();
    size_t n = s.size();
    uint64_t h = kSeed ^ n;
    if (n < 8) return fold(h ^ shortWord(p, n));
    for (; n > 8; p += 8, n -= 8) h = fold(h ^ load64(p));
    return fold(h ^ load64(p + n - 8));
  }

 private:
  static constexpr uint64_t kSeed = 0x9E3779B97F4A7C15u;
  static constexpr uint64_t kMultiplier = 0xA0761D6478BD642Fu;
  // The two halves of a full 64x64-bit product, folded: every input bit
  // reaches every output bit.
  static uint64_t fold(uint64_t x) {
    const unsigned __int128 product = static_cast<unsigned __int128>(x) * kMultiplier;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }
};
// Short names compare inline, without a call to memcmp.
struct StringEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return a.size() == b.size() && name_words::sameName(a.data(), b.data(), a.size());
  }
};
template <typename T>
using StringMap = std::unordered_map<std::string, T, StringHash, StringEqual>;
using StringSet = std::unordered_set<std::string, StringHash, StringEqual>;

// The tables that every reference and every start tag looks a name up in.
// Entries never move (they are held by address) and are never removed; an
// open-addressed index of their hash codes, a power of two in size and at
// most half full, finds a name without a division, in one probe as a rule.
template <typename T>
class NameTable {
 public:
  bool empty() const { return !entries_ || entries_->empty(); }
  // The entry named `name`, or null.
  T* find(std::string_view name) {
    if (!entries_) return nullptr;
    const size_t hash = StringHash{}(name);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.entry) return nullptr;
      if (slot.hash == hash && StringEqual{}(slot.entry->first, name)) return &slot.entry->second;
    }
  }
  // Adds an entry made in place as `name`, which the table does not hold
  // yet, for the caller to fill.
  T& add(std::string_view name) {
    const size_t count = entries_ ? entries_->size() : 0;
    if (2 * (count + 1) > slots_.size()) grow();
    if (!entries_) entries_ = std::make_unique<std::deque<Entry>>();
    Entry& entry = entries_->emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                          std::forward_as_tuple());
    place(StringHash{}(name), &entry);
    return entry.second;
  }

 private:
  static constexpr size_t kFirstSlots = 16;
  using Entry = std::pair<std::string, T>;
  struct Slot {
    size_t hash = 0;
    // The entry itself, which a lookup reaches without indexing the deque;
    // null for a free slot.
    Entry* entry = nullptr;
  };
  void place(size_t hash, Entry* entry) {
    size_t i = hash & mask_;
    while (slots_[i].entry) i = (i + 1) & mask_;
    slots_[i] = {hash, entry};
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstSlots : 2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry) place(slot.hash, slot.entry);
    }
  }
  // Made with the first entry: most documents declare nothing, and an empty
  // deque already allocates.
  std::unique_ptr<std::deque<Entry>> entries_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// Entries found by a word of the bytes that name them, for names short
// enough: each word names one entry, so a lookup takes neither a scan nor a
// hash of the name, nor a compare of its bytes but the word's. Open-addressed
// like NameTable, at most half full. Words are never 0, which marks a free
// slot.
template <typename T>
class WordIndex {
 public:
  bool empty() const { return slots_.empty(); }
  T* find(uint64_t word) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slotOf(word);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.word == word) return slot.entry;
      if (slot.word == 0) return nullptr;
    }
  }
  // Adds `entry` as `word`, which the index does not hold yet.
  void add(uint64_t word, T& entry) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    place(word, &entry);
    ++count_;
  }

 private:
  static constexpr size_t kFirstSlots = 16;
  struct Slot {
    uint64_t word = 0;
    T* entry = nullptr;
  };
  // Multiplication by a large odd constant spreads every byte of the word
  // into the top bits, which pick the slot.
  size_t slotOf(uint64_t word) const {
    constexpr uint64_t kSpread = 0x9E3779B97F4A7C15;
    return static_cast<size_t>((word * kSpread) >> shift_);
  }
  void place(uint64_t word, T* entry) {
    size_t i = slotOf(word);
    while (slots_[i].word != 0) i = (i + 1) & mask_;
    slots_[i] = {word, entry};
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstSlots : 2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = static_cast<unsigned>(64 - std::countr_zero(slots_.size()));
    for (const Slot& slot : old) {
      if (slot.word != 0) place(slot.word, slot.entry);
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 0;  // 64 less the bits of a slot's index
  size_t count_ = 0;
};

struct Entity {
  std::string name;
  bool isParameter = false;
  bool isInternal = false;  // has replacement text (no system identifier)
  std::string text;         // replacement text of an internal entity (UTF-8)
  // The replacement text is legal character data and nothing else (no
  // markup, no references), so a reference in content hands it over as it
  // stands instead of reading it as content.
  bool textIsCharacterData = false;
  // The replacement text holds nothing that attribute-value normalization
  // changes or rejects (no reference, no '<', no white space but spaces), so
  // a reference in an attribute value appends it as it stands.
  bool textIsAttributeData = false;
  std::string systemId;  // external entities
  std::string publicId;
  bool hasPublicId = false;
  std::string notation;  // unparsed entities (NDATA); empty otherwise
  std::string base;      // base in effect where the entity was declared
  bool hasBase = false;
  bool declaredInExternal = false;  // in the external subset or a parameter entity's text
  bool open = false;                // being expanded now: a reference to it is recursive
  bool isUnparsed() const { return !notation.empty(); }
};

// Marks an entity open (a reference to it now is recursive) for as long as
// it lives. Move-only: it travels with the frame that reads the entity.
class OpenEntity {
 public:
  OpenEntity() = default;
  explicit OpenEntity(Entity& entity) : entity_(&entity) { entity.open = true; }
  OpenEntity(OpenEntity&& other) noexcept : entity_(std::exchange(other.entity_, nullptr)) {}
  OpenEntity& operator=(OpenEntity&& other) noexcept {
    if (this != &other) {
      close();
      entity_ = std::exchange(other.entity_, nullptr);
    }
    return *this;
  }
  OpenEntity(const OpenEntity&) = delete;
  OpenEntity& operator=(const OpenEntity&) = delete;
  ~OpenEntity() { close(); }

  Entity* get() const { return entity_; }
  Entity* operator->() const { return entity_; }

 private:
  void close() {
    if (entity_) entity_->open = false;
    entity_ = nullptr;
  }
  Entity* entity_ = nullptr;
};

enum class AttributeType : uint8_t {
  Cdata,
  Id,
  IdRef,
  IdRefs,
  Entity,
  Entities,
  NmToken,
  NmTokens,
  Notation,
  Enumeration,
};

enum class DefaultKind : uint8_t { Implied, Required, Fixed, Value };

struct AttributeDef {
  std::string name;
  AttributeType type = AttributeType::Cdata;
  DefaultKind defaultKind = DefaultKind::Implied;
  std::string value;  // normalized default value (Fixed and Value)
  bool hasDefault() const {
    return defaultKind == DefaultKind::Value || defaultKind == DefaultKind::Fixed;
  }
};

// The attributes declared for one element type.
class ElementAttributes {
 public:
  // In declaration order.
  const std::vector<AttributeDef>& attributes() const { return attributes_; }
  // The index of the attribute `name` in attributes(), or -1.
  int indexOf(std::string_view name) const {
    if (attributes_.size() > kIndexFrom) return indexedIndexOf(name);
    for (size_t i = 0; i < attributes_.size(); ++i) {
      if (StringEqual{}(attributes_[i].name, name)) return static_cast<int>(i);
    }
    return -1;
  }
  // The same for a name in a tag, with the bytes up to `readable` to read:
  // a short name is compared as one word with the words of the names.
  // Inline, as it runs for each attribute of a start tag.
  int indexOfInTag(std::string_view name, const char* readable) const {
    using namespace name_words;
    if (attributes_.size() <= kIndexFrom && name.size() <= kWordBytes &&
        readable - name.data() >= ptrdiff_t{kWordBytes}) {
      const uint64_t word = leadingWord(name.data(), name.size());
      for (size_t i = 0; i < nameWords_.size(); ++i) {
        if (nameWords_[i] == word) return static_cast<int>(i);
      }
      return -1;
    }
    return indexOf(name);
  }
  // Of attributes(), in declaration order: those with a default value,
  // which a start tag that does not specify them gets, and those declared
  // ID. Kept as attributes are declared, so that a start tag looks at these
  // alone.
  const std::vector<uint32_t>& defaulted() const { return defaulted_; }
  const std::vector<uint32_t>& ids() const { return ids_; }
  // The name and the value of each of defaulted(), in that order, as the
  // attribute array takes them: a start tag that specifies none of them
  // takes them all in one copy.
  const std::vector<const char*>& defaultPairs() const { return defaultPairs_; }
  // The first attribute declared ID that has a default value: its index in
  // attributes() and in defaulted(); kNoDefaultedId when there is none.
  static constexpr uint32_t kNoDefaultedId = UINT32_MAX;
  uint32_t firstDefaultedId() const { return firstDefaultedId_; }
  uint32_t firstDefaultedIdPosition() const { return firstDefaultedIdPosition_; }
  // Whether every attribute of defaulted() has a plain name in namespace
  // mode (see isPlainAttributeName).
  bool defaultNamesPlain() const { return defaultNamesPlain_; }
  // Declares the attribute unless one of its name is declared already: the
  // first declaration binds.
  void add(AttributeDef def);

 private:
  // Short lists are searched; longer ones get an index by name, so that
  // declaring and looking up stay linear however many attributes there are.
  static constexpr size_t kIndexFrom = 8;
  int indexedIndexOf(std::string_view name) const;
  std::vector<AttributeDef> attributes_;
  // The word of each name of attributes_ that fits in one (see WordIndex),
  // 0 for a longer one, which no word of a name matches.
  std::vector<uint64_t> nameWords_;
  std::vector<uint32_t> defaulted_;
  std::vector<uint32_t> ids_;
  std::vector<const char*> defaultPairs_;  // into attributes_
  uint32_t firstDefaultedId_ = kNoDefaultedId;
  uint32_t firstDefaultedIdPosition_ = 0;
  bool defaultNamesPlain_ = true;
  StringMap<uint32_t> byName_;
};

// Entity expansion accounting against amplification attacks, shared by a
// document parser and its entity parsers. Once more than `threshold` bytes
// have been produced, what has been produced may not exceed `factor` times
// the input consumed so far. Input counts as it is consumed, never ahead:
// the document's, and that of the first read of each external entity. The
// replacement text of internal entities, every reference, and everything
// read again from an external entity count as produced.
struct ExpansionBudget {
  static constexpr uint64_t kDefaultThreshold = 8u << 20;
  static constexpr double kDefaultFactor = 100.0;
  static constexpr uint64_t kReferenceCost = 16;  // charged per expanded reference
  // Charged, besides its text, each time an external entity is read again:
  // a read costs far more work than the bytes it brings.
  static constexpr uint64_t kRepeatedReadCost = 4096;
  uint64_t threshold = kDefaultThreshold;
  double factor = kDefaultFactor;
  uint64_t input = 0;
  uint64_t produced = 0;
  bool exceeded = false;  // once past the limit the document fails

  void creditInput(uint64_t bytes) { input += bytes; }
  // Whether charging `bytes` more would exceed the limit with the input
  // credited so far. Input credited later only loosens the limit.
  bool wouldExceed(uint64_t bytes) const {
    const uint64_t total = produced + bytes;
    return total > threshold &&
           static_cast<double>(total) > factor * static_cast<double>(input ? input : 1);
  }
  // Charges `bytes` produced. False once the limit is exceeded.
  bool charge(uint64_t bytes) {
    if (wouldExceed(bytes)) exceeded = true;
    produced += bytes;
    return !exceeded;
  }
  // Notes that the external entity `systemId` (declared where `base` was in
  // effect) is about to be read. True when it was read before: that read is
  // then charged as produced, not credited as input.
  bool noteExternalRead(std::string_view base, std::string_view systemId) {
    std::string key;
    key.reserve(base.size() + 1 + systemId.size());
    key.append(base).append(1, '\0').append(systemId);
    if (!externalsRead_) externalsRead_ = std::make_unique<StringSet>();
    return !externalsRead_->insert(std::move(key)).second;
  }

 private:
  // Made with the first external read: most documents read none, and a set
  // costs every document to make and destroy.
  std::unique_ptr<StringSet> externalsRead_;
};

// A specified attribute value or default value being normalized: an entity
// being expanded in it, and where to resume in the text that referred to it.
struct AttributeExpansionStep {
  OpenEntity entity;
  const char* resume;
  const char* resumeEnd;
};

struct Dtd {
  NameTable<Entity> generalEntities;
  // The general entities whose reference "&name;" fits in a word, by its
  // word (the one shortReferenceAt makes of it).
  WordIndex<Entity> generalEntityReferences;
  NameTable<Entity> parameterEntities;
  NameTable<ElementAttributes> attributeLists;  // by element name
  // The same for the names that fit in a word, by their word.
  WordIndex<ElementAttributes> shortAttributeLists;
  bool hasDoctype = false;
  bool hasExternalSubset = false;       // the doctype names an external ID
  bool hasParameterEntityRefs = false;  // any parameter-entity reference was met
  bool standalone = false;              // standalone="yes" in the XML declaration
  // False after a reference to a parameter entity that was not read: later
  // entity and attribute-list declarations are then not processed.
  bool processDeclarations = true;
  ExpansionBudget budget;
  // Scratch stack of normalizeAttributeValue, kept so that steady-state
  // calls do not allocate.
  std::vector<AttributeExpansionStep> attributeExpansion;

  // The declared attributes of the element `name` of `length` bytes, or
  // null; `readable` bounds the bytes that may be read from name on.
  const ElementAttributes* findAttributeList(const char* name, size_t length,
                                             const char* readable) {
    if (length <= name_words::kWordBytes && readable - name >= ptrdiff_t{name_words::kWordBytes}) {
      return shortAttributeLists.find(name_words::leadingWord(name, length));
    }
    return attributeLists.find({name, length});
  }
  // The attribute list of the element `name`, made empty when it has none.
  ElementAttributes& attributeListToDeclare(std::string_view name) {
    if (ElementAttributes* found = attributeLists.find(name)) return *found;
    ElementAttributes& made = attributeLists.add(name);
    if (name.size() <= name_words::kWordBytes) {
      shortAttributeLists.add(name_words::wordOf(name.data(), name.data() + name.size()), made);
    }
    return made;
  }

  // Whether a reference to an undeclared general entity is a
  // well-formedness error here (the Entity Declared constraint).
  bool undeclaredEntityIsError() const {
    return standalone || !(hasExternalSubset || hasParameterEntityRefs);
  }
};

// Tells the shared budget how much of a reader's input has been consumed.
class InputMeter {
 public:
  virtual ~InputMeter() = default;
  // Everything before `at` has been read. `at` lies in the reader's input,
  // or elsewhere (entity text), when nothing new is credited.
  virtual void creditInputTo(const char* at) = 0;
  // Whether what the reader consumes counts as produced rather than as
  // input (an external entity read again): it must then be charged before
  // every check, as it can only tighten the limit.
  bool inputCountsAsProduced() const { return inputCountsAsProduced_; }

 protected:
  bool inputCountsAsProduced_ = false;
};

// What the reader needs from the parser that owns it: it reports events and
// errors through these calls, and reads external pieces through them.
class DtdHost : public InputMeter {
 public:
  virtual void dtdStartDoctype(const char* name, const char* systemId, const char* publicId,
                               bool hasInternalSubset, Markup m) = 0;
  virtual void dtdEndDoctype(Markup m) = 0;
  virtual void dtdEntityDecl(const Entity& entity, Markup m) = 0;
  virtual void dtdNotationDecl(const char* name, const char* systemId, const char* publicId,
                               Markup m) = 0;
  virtual void dtdProcessingInstruction(const char* target, const char* data, Markup m) = 0;
  virtual void dtdComment(const char* data, Markup m) = 0;
  // Markup that no event reports: white space, element type and
  // attribute-list declarations, parameter-entity references, ...
  virtual void dtdDefault(Markup m) = 0;
  virtual void dtdError(XML_Error code, const char* at) = 0;
  // The base in effect for declarations being read (for Entity::base).
  virtual const char* dtdBase() = 0;
  // Reads the external subset (entity null) or an external parameter entity
  // through the external-entity handler. For a parameter entity, its text
  // (decoded, text declaration removed) is stored in `text`; the external
  // subset is read and processed by the entity parser itself. False when the
  // handler failed; the reader then stops with
  // XML_ERROR_EXTERNAL_ENTITY_HANDLING. Sets `read` to false when nothing was
  // read (no handler installed, or parameter-entity parsing is off).
  virtual bool dtdReadExternal(const Entity* entity, const char* systemId, const char* publicId,
                               std::string& text, bool& read) = 0;
  // After dtdReadExternal read a parameter entity: the base of its text (the
  // base the external-entity handler gave the entity parser), which entities
  // declared in it record; null keeps the base of the referring text. Valid
  // until the next call into the host.
  virtual const char* dtdExternalBase() { return nullptr; }
  // Called at the end of the doctype when the document has an external subset
  // or parameter-entity references and is not standalone. False fails the
  // document with XML_ERROR_NOT_STANDALONE.
  virtual bool dtdNotStandalone() = 0;
};

struct DtdOptions {
  bool namespaces = false;  // names must be QNames (at most one colon, non-empty parts)
};

// Parses declarations. The text handed to it is complete (the reader never
// waits for more input) and is UTF-8 that the caller has already checked to
// be well-formed UTF-8; the reader checks everything else, including the
// Char production.
class DtdReader {
 public:
  DtdReader(Dtd& dtd, DtdHost& host, DtdOptions options);
  ~DtdReader();

  // A document type declaration, from "<!DOCTYPE" to its closing ">" (or to
  // the end of the input when it is unterminated). Returns false after an
  // error was reported through the host.
  bool readDoctype(const char* begin, const char* end);
  // The external subset, its text declaration already removed: declarations
  // and conditional sections.
  bool readExternalSubset(const char* begin, const char* end);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Finds the end of a document type declaration that starts at begin
// ("<!DOCTYPE"): the pointer after its closing ">", or null when [begin, end)
// holds no complete declaration. Quoted literals, comments and processing
// instructions are skipped, so a ">" or "]" inside them does not count.
// When the text cannot be a declaration, the pointer after the first
// character that is wrong: the reader fails there, so no more input is needed.
//
// DoctypeScan keeps how far the scan got through a declaration that is not
// complete yet. Pass the same object with the same begin (the buffer may
// have moved) and more input, and the scan resumes instead of starting over:
// feeding a declaration in small pieces stays linear in its size.
struct DoctypeScan {
  enum class Phase : uint8_t { Head, Subset, AfterSubset };
  enum class Item : uint8_t { None, Literal, Comment, ProcessingInstruction, Declaration };
  Phase phase = Phase::Head;
  Item item = Item::None;
  char quote = 0;     // inside a literal (of the head, or of a declaration)
  size_t offset = 0;  // from begin: where the scan resumes
};
const char* findDoctypeEnd(const char* begin, const char* end, DoctypeScan& scan);

}  // namespace ostrel
