// Namespace processing (Namespaces in XML 1.0, Third Edition): the bindings in
// scope, expansion of element and attribute names to URI + separator + local
// name, and every namespace constraint.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dtd.h"  // StringMap
#include "ostrel.h"
#include "reusable_array.h"

namespace ostrel {

// For a Name: at most one colon, with non-empty parts on both sides of it that
// each begin with a NameStartChar (so both are NCNames).
bool isQName(std::string_view name);

// Whether a name holds a colon, read a word at a time where it is short.
inline bool hasColon(std::string_view name) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  // Some byte of w is a colon: the bytes that are become zero, and the
  // subtraction borrows out of the lowest of them.
  const auto colonIn = [](uint64_t w) {
    const uint64_t x = w ^ (kOnes * ':');
    return ((x - kOnes) & ~x & (kOnes * 0x80)) != 0;
  };
  const char* p = name.data();
  const size_t n = name.size();
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    return colonIn(head) || colonIn(tail);
  }
  if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return colonIn(head | uint64_t{tail} << 32);
  }
  if (n < 4) return (n > 0 && p[0] == ':') || (n > 1 && p[1] == ':') || (n > 2 && p[2] == ':');
  return name.find(':') != std::string_view::npos;
}

// Names that must not hold a colon at all in a namespace-aware parse
// (entity names, PI targets, notation names).
inline bool isNcName(std::string_view name) { return !hasColon(name); }

// An attribute name without prefix that is not xmlns needs nothing: it is
// reported as it is, and a Name without a colon is an NCName.
inline bool isPlainAttributeName(std::string_view name) {
  return !hasColon(name) && name != "xmlns";
}

class NamespaceScope {
  struct CachedName;

 public:
  explicit NamespaceScope(char separator);
  NamespaceScope(const NamespaceScope&) = delete;
  NamespaceScope& operator=(const NamespaceScope&) = delete;

  struct Declaration {
    const char* prefix;  // null for the default namespace
    const char* uri;     // null when the declaration undeclares it (xmlns="")
  };

  // What the scope keeps of an open element, held in the parser's own entry
  // for it, so that one stack serves both.
  struct OpenElement {
    // The slot that holds its reported name; null when elementNames_ does.
    CachedName* reportedBy;
    // Whether it made bindings or holds its name in elementNames_: then
    // marks_ holds the stacks as its start tag found them. Most elements do
    // neither, and end without reading a mark.
    bool marked;
  };

  // Small enough to be returned in registers: the parser asks for one for
  // every start tag.
  struct StartResult {
    const char* name = nullptr;  // expanded element name
    XML_Error error = XML_ERROR_NONE;
    int culprit = -1;  // on error: the attribute at fault by pair number (its name is
                       // atts[2 * culprit]), -1 for the element name
  };

  // A tag whose element and attribute names are, byte for byte, those of
  // earlier tags that the parser tells apart by `names` (not 0): tags with
  // the same `names` under the same bindings are reported alike. `memo`
  // (below kSameNamesMemos) is where the scope keeps what it reported for
  // them; names of at most kWholeName bytes, at most kSameNamesAttributes
  // attributes.
  static constexpr size_t kSameNamesMemos = 32;
  static constexpr size_t kWholeName = 16;
  static constexpr size_t kSameNamesAttributes = 8;
  struct SameNames {
    size_t memo = 0;
    uint64_t names = 0;  // 0: the tag tells nothing
  };
  // The tag of `same`, with its count attributes in atts, all specified,
  // when it repeats the last tag reported with it while nothing it depends
  // on has changed: rewrites the attribute names in atts, sets open, and
  // returns the expanded element name, as startElement would; a tag that
  // declares namespaces makes its bindings again, which declared() and
  // declarations() then give as after startElement, and has its xmlns
  // attributes dropped from atts at once, as dropDeclarations would, which
  // leaves keptAttributes() pairs. Else null, with nothing changed, and the
  // tag goes to startElement.
  const char* startRepeatedElement(SameNames same, const char** atts, OpenElement& open);
  int keptAttributes() const { return keptAttributes_; }

  // Processes one start tag. name is the element's name, a Name; atts holds
  // name/value pairs, the names Names too, null-terminated; attNameLengths
  // holds the length of each pair's name, or is empty when every name is
  // plain (see isPlainAttributeName); same tells what the parser knows of
  // the names (see SameNames), read only when they are not all plain. On
  // success the names in atts are expanded in place, open is set to what
  // endElement is to be given for the element, and declarations() gives the
  // bindings the tag made; when there are any, dropDeclarations takes their
  // xmlns attributes out of atts. The strings returned stay valid until the
  // next call of startElement or endElement; endElement gives the element's
  // name again. xmlns attributes, specified or defaulted, are bound in
  // document order before any name of the tag is expanded. On error
  // (including XML_ERROR_NO_MEMORY) nothing is pushed and atts is as it
  // was; when a tag breaks several constraints, errors of the element
  // name's syntax come first, then those of each attribute's syntax and
  // declaration in order, then unbound prefixes, then duplicate expanded
  // names.
  StartResult startElement(std::string_view name, const char** atts,
                           std::span<const size_t> attNameLengths, OpenElement& open,
                           SameNames same);
  // Whether the last start tag processed made bindings. Asked only when the
  // tag's open element is marked: one that is not made none, and leaves
  // what these read as it was, which costs the usual tag nothing.
  bool declared() const { return bindings_.size() > tagMark_.bindings; }
  // The bindings that tag made, in order; valid until the next call of
  // startElement. Built when asked for, which only a parser with a handler
  // for them does.
  std::span<const Declaration> declarations();
  // Drops the xmlns attributes of the start tag that startElement just
  // processed from its atts, and counts again the specified entries (the
  // first specifiedCount of atts, the rest being defaulted) and idIndex, the
  // index of the ID attribute's name entry or -1.
  void dropDeclarations(const char** atts, int& specifiedCount, int& idIndex);

  // Small enough to be returned in registers, like StartResult.
  struct EndResult {
    const char* name = nullptr;  // the element's reported name
    bool unbound = false;        // it made bindings: see endedPrefixes()
  };

  // Ends the innermost element, which open describes as its start tag set
  // it, and pops the bindings it made. What it returns stays valid until the
  // next call of startElement or endElement. open is taken by value, in
  // registers: a reference would make the parser store it for every end tag.
  EndResult endElement(OpenElement open);
  // The prefixes the element ended last declared (null for the default
  // namespace), in reverse document order, for the end-namespace events;
  // valid as what endElement returned.
  std::span<const char* const> endedPrefixes() const {
    return {endedPrefixes_.begin(), endedPrefixes_.size()};
  }

  // The bindings in scope, as a string that restore() turns back into them;
  // handed to the external-entity handler as its context.
  std::string context() const;
  // Installs the bindings of a context string at the outermost level, where
  // they are never popped; called before any element is started. False,
  // with nothing installed, for a malformed context or one breaking a
  // namespace constraint.
  bool restore(std::string_view context);

 private:
  // A name's length and its first and last bytes, up to eight each, which
  // overlap in a short name: enough to hash it at a cost that does not grow
  // with it, and all of it when it is at most kWhole bytes long.
  struct NameKey {
    static constexpr size_t kWhole = kWholeName;

    uint64_t head;
    uint64_t tail;
    size_t length;

    // The key of no name, which no slot in use has.
    NameKey() : head(0), tail(0), length(0) {}
    // Left unset, for storage that is written before it is read and that
    // would otherwise be cleared as each parser is made.
    struct Unset {};
    explicit NameKey(Unset) {}
    explicit NameKey(std::string_view name) : head(0), tail(0), length(name.size()) {
      const char* p = name.data();
      if (length >= 8) {
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + length - 8, 8);
      } else if (length >= 4) {
        uint32_t head4, tail4;
        std::memcpy(&head4, p, 4);
        std::memcpy(&tail4, p + length - 4, 4);
        head = head4;
        tail = tail4;
      } else if (length > 0) {
        head = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[length / 2]) << 8 |
               static_cast<unsigned char>(p[length - 1]) << 16;
      }
    }
    // Without a branch for each word: most keys compared are equal.
    bool operator==(const NameKey& other) const {
      return ((head ^ other.head) | (tail ^ other.tail) | (length ^ other.length)) == 0;
    }
    uint64_t hash() const { return (head ^ std::rotl(tail, 29) ^ length) * 0x9e3779b97f4a7c15; }
    // Whether the name, of which this is the key, holds a colon: read from
    // the key when it holds all of the name (a short name's key holds its
    // bytes, the others zero).
    bool nameHasColon(std::string_view name) const {
      if (length > kWhole) return name.find(':') != std::string_view::npos;
      constexpr uint64_t kOnes = 0x0101010101010101;
      const uint64_t h = head ^ (kOnes * ':');
      const uint64_t t = tail ^ (kOnes * ':');
      return (((h - kOnes) & ~h) | ((t - kOnes) & ~t)) & (kOnes * 0x80);
    }
  };

  // A prefix's innermost binding (an index into bindings_, kNoBinding when
  // it is not bound), and a serial number that tells it from the bindings
  // before and after it (0 for none).
  static constexpr size_t kNoBinding = SIZE_MAX;
  // The serial of no binding: they count up from 1.
  static constexpr uint64_t kNotExpanded = UINT64_MAX;
  struct InnermostBinding {
    size_t index = kNoBinding;
    uint64_t serial = 0;
  };
  // Prefix (empty for the default namespace) -> its innermost binding.
  using PrefixEntry = StringMap<InnermostBinding>::value_type;

  struct Binding {
    // Spelled out so that emplace_back can make one in place with every
    // compiler (clang 14 makes no aggregate from parentheses).
    Binding(std::string_view key, PrefixEntry* of, InnermostBinding hides, size_t offset,
            size_t length, bool declared)
        : prefix(key),
          entry(of),
          hidden(hides),
          uriOffset(offset),
          uriLength(length),
          hasUri(declared) {}
    std::string_view prefix;  // the key of entry, zero-terminated
    PrefixEntry* entry;
    InnermostBinding hidden;  // the binding of the same prefix that this one hides
    size_t uriOffset;         // into uris_
    size_t uriLength;
    bool hasUri;  // false when xmlns="" undeclares the default namespace
  };

  // A QName met lately (an element name, or an attribute name with a prefix
  // that is not xmlns), and how it was last reported: expanded under the
  // innermost binding then of its prefix (for an element name without
  // prefix, of the default namespace).
  struct CachedName {
    // Its own constructor, which sets the members one by one: GCC makes the
    // implicit one clear each slot whole first, with a string instruction
    // whose start-up, once for each of the caches' slots, made up most of
    // what creating a namespace-aware parser cost.
    CachedName() noexcept {}

    NameKey key;
    std::string name;  // empty while the slot is unused
    std::string reported;
    size_t prefixLength = 0;
    // The prefix `reported` was made for, and its innermost binding's serial
    // then; kNotExpanded while there is no report. Read only once the slot
    // holds a name, which sets them.
    PrefixEntry* expandedFor = nullptr;
    uint64_t bindingSerial = kNotExpanded;
    uint64_t tag = 0;  // the last start tag that used the slot
    // Open elements reported by this slot's name: while there are any, the
    // slot keeps its name and report.
    size_t openElements = 0;
  };
  static constexpr int kCachedNameBits = 8;
  // The most attributes with a prefix that a tag handled by
  // expandKnownAttributes may have.
  static constexpr size_t kKnownAttributes = kSameNamesAttributes;
  using NameCache = std::array<CachedName, size_t{1} << kCachedNameBits>;

  // The attributes of the last tag that expandKnownAttributes handled for an
  // element name, when some had a prefix, none had a name longer than
  // NameKey::kWhole and no two expanded alike: each name's key, and what it
  // was reported as (null for a plain name), from its slot. A tag with the
  // same names under the same bindings, while no attribute slot has changed,
  // repeats it.
  struct KnownAttribute {
    KnownAttribute() noexcept : key(NameKey::Unset{}) {}  // as CachedName's

    NameKey key;
    const char* reported;
  };
  struct LastAttributes {
    size_t count = 0;  // 0: none kept
    uint64_t bindings;
    uint64_t attributeSlots;
    std::array<KnownAttribute, kKnownAttributes> attributes;
  };

  // An xmlns attribute's name met lately, the prefix it binds (null until
  // it is known again), and the URI and serial number of the last binding
  // it made. A binding of that prefix to that URI again takes that serial
  // too, so the names expanded under the one still expand under the other.
  struct CachedDeclaration {
    CachedDeclaration() noexcept {}  // as CachedName's

    NameKey key;
    std::string name;  // empty while the slot is unused
    size_t prefixLength = 0;
    PrefixEntry* declares = nullptr;
    std::string uri;
    uint64_t serial = 0;
    // The bindings in scope (see bindingsState_) when its last binding was
    // made, and those it made: the same binding made on the same bindings
    // makes the same ones again.
    uint64_t boundOn = 0;
    uint64_t boundTo = 0;
  };
  // What the last tag of a SameNames memo was reported as, and what the
  // report depends on: the bindings in scope, and the slots of the caches,
  // which hold the reports of its element and of its attributes (null for
  // a plain name or an xmlns attribute). While none of those has changed,
  // the reports are what the tag's names expand to.
  // A tag that declares namespaces is kept with its declarations: the pair
  // and the slot of each xmlns attribute, which binds as it did while its
  // serial is the one it had then and the value is its URI, and the
  // bindings in scope after them all, which the same bindings made on the
  // same ones make again.
  struct SameNamesMemo {
    uint64_t names = 0;
    size_t count;
    uint64_t bindings;
    uint64_t slots;
    CachedName* element;
    std::array<const char*, kKnownAttributes> reported;
    unsigned rewritten;  // a bit for each pair whose report is not null
    size_t declarationCount = 0;
    uint64_t boundTo;
    std::array<int, kKnownAttributes> declaringPairs;
    std::array<CachedDeclaration*, kKnownAttributes> declarationSlots;
    std::array<uint64_t, kKnownAttributes> declarationSerials;
  };
  void rememberSameNames(SameNames same, CachedName& element, const char* const* written,
                         const char* const* atts, size_t count);
  [[gnu::noinline]] const char* startRepeatedDeclaring(const SameNamesMemo& m, const char** atts,
                                                       OpenElement& open);
  void rememberStartTag(SameNames same, CachedName& element, const char* const* atts, size_t count,
                        CachedDeclaration* const* declarationSlots);

  static constexpr int kCachedDeclarationBits = 5;
  using DeclarationCache = std::array<CachedDeclaration, size_t{1} << kCachedDeclarationBits>;

  // What an element's start tag found on the stacks, to return to at its end.
  struct Mark {
    size_t bindings;
    size_t urisSize;
    size_t elementNamesSize;
    uint64_t bindingsState;
  };

  // An attribute with a prefix, and its expanded name: in its cache slot, or
  // when this tag uses the slot for another name, built in names_.
  struct QualifiedAttribute {
    int pair;
    std::string_view name;
    size_t prefixLength;
    CachedName* cached;
    size_t namesOffset;
    size_t length;  // of the expanded name
  };

  Mark mark() const {
    return {bindings_.size(), uris_.size(), elementNames_.size(), bindingsState_};
  }
  static const char* prefixOf(const Binding& b) {
    return b.prefix.empty() ? nullptr : b.prefix.data();
  }
  const char* uriOf(const Binding& b) const;
  const Binding* innermost(const PrefixEntry& entry) const;
  const Binding* searchInnermost(std::string_view prefix, bool& searchedAll) const;
  const Binding* lookup(std::string_view prefix) const;
  PrefixEntry& intern(std::string_view prefix);
  void dropUnboundPrefixes();
  void bind(std::string_view prefix, std::string_view uri);
  void bind(PrefixEntry& entry, std::string_view uri, uint64_t serial);
  void pushBinding(PrefixEntry& entry, std::string_view uri, uint64_t serial);
  CachedDeclaration* findDeclaration(std::string_view name, const NameKey& key);
  CachedDeclaration& cacheDeclaration(std::string_view name, const NameKey& key,
                                      size_t prefixLength);
  XML_Error declare(CachedDeclaration& d, const char* value);
  [[gnu::noinline]] XML_Error declareAnew(CachedDeclaration& d, const char* value);
  void popTo(Mark m);
  [[gnu::noinline]] EndResult endMarked(OpenElement open);

  // The slot of the cache that holds name, if any.
  static CachedName* findCached(NameCache& cache, std::string_view name, const NameKey& key) {
    CachedName& slot = cache[key.hash() >> (64 - kCachedNameBits)];
    if (!(slot.key == key) || (key.length > NameKey::kWhole && slot.name != name)) return nullptr;
    return &slot;
  }
  // The same for an attribute name, whose slot this tag then uses. (A tag
  // has one element name, which no other name of the tag can evict.)
  CachedName* findAttribute(std::string_view name, const NameKey& key) {
    CachedName* slot = findCached(attributeCache_, name, key);
    if (slot) slot->tag = tagSerial_;
    return slot;
  }
  CachedName* cache(NameCache& cache, std::string_view name, const NameKey& key,
                    size_t prefixLength);
  // Whether c's report holds under the innermost binding of its prefix now:
  // the one it was made under, or a later one of the same URI.
  bool stillExpands(CachedName& c) {
    return expandedUnderInnermost(c) || (c.bindingSerial != kNotExpanded && boundToSameUri(c));
  }
  bool boundToSameUri(CachedName& c);
  // Whether c's report was made under the innermost binding of its prefix
  // now. Tested first by the usual tag, which leaves the rest of
  // stillExpands to startTag: an element that declares the prefix of its
  // name is seen there under the binding it makes.
  static bool expandedUnderInnermost(const CachedName& c) {
    return c.expandedFor->second.serial == c.bindingSerial;
  }
  static size_t reportedLength(std::string_view name, std::string_view local, const Binding* ns);
  void writeReported(char* out, std::string_view name, std::string_view local,
                     const Binding* ns) const;
  size_t appendReported(ReusableArray<char>& out, std::string_view name, std::string_view local,
                        const Binding* ns) const;
  void expand(CachedName& c, const Binding* ns);
  bool expand(QualifiedAttribute& a);
  const char* expandedName(const QualifiedAttribute& a);
  std::string_view nameOf(const QualifiedAttribute& a) { return {expandedName(a), a.length}; }
  int duplicateExpandedAttribute();
  int duplicateExpandedAttributeSorting();
  StartResult fail(XML_Error error, int culprit);
  bool repeatsLastAttributes(const LastAttributes& last, const char** atts,
                             std::span<const size_t> attNameLengths);
  bool expandKnownAttributes(CachedName& element, const char** atts,
                             std::span<const size_t> attNameLengths, SameNames same);
  [[gnu::noinline]] bool expandCachedAttributes(LastAttributes& last, const char** atts,
                                                std::span<const size_t> attNameLengths);
  // element: the cache slot of name found for this tag, or null.
  StartResult startTag(std::string_view name, CachedName* element, const char** atts,
                       std::span<const size_t> attNameLengths, OpenElement& open, SameNames same);

  char separator_;
  StringMap<InnermostBinding> prefixes_;
  PrefixEntry* defaultNamespace_;
  std::vector<Binding> bindings_;
  uint64_t bindingSerial_ = 0;
  // Tells the bindings in scope from any others: each binding made gives
  // it a number not used before, and popping bindings gives it back the
  // number it had before they were made.
  uint64_t bindingsState_ = 0;
  uint64_t lastBindingsState_ = 0;
  // Count the changes of the attribute cache's slots (a name cached or
  // reported anew), which the kept attributes of a tag depend on, and those
  // of either cache's slots, which the memos of tags depend on: one number
  // for the memo to compare.
  uint64_t attributeSlotChanges_ = 0;
  uint64_t slotChanges_ = 0;
  ReusableArray<char> uris_;          // URIs of the bindings, each followed by a NUL
  std::vector<Mark> marks_;           // of the marked open elements, innermost last
  ReusableArray<char> elementNames_;  // reported names of open elements not in a slot, with NULs
  Mark tagMark_{};                    // the stacks before the start tag being processed
  uint64_t tagSerial_ = 0;            // counts the start tags that startTag handles
  NameCache elementCache_;
  std::array<LastAttributes, size_t{1} << kCachedNameBits> lastAttributes_;  // by element slot
  NameCache attributeCache_;
  DeclarationCache declarationCache_;
  std::array<SameNamesMemo, kSameNamesMemos> sameNamesMemos_;

  // Reused by every start tag.
  ReusableArray<QualifiedAttribute> qualified_;
  ReusableArray<int> declaringPairs_;
  ReusableArray<char> names_;  // expanded attribute names not cached, each followed by a NUL
  ReusableArray<Declaration> declarations_;
  std::vector<std::pair<std::string_view, int>> sortedNames_;
  ReusableArray<const char*> endedPrefixes_;
  int keptAttributes_ = 0;  // see keptAttributes()
};

// The usual tag, of an element name met before under the same bindings, and
// attribute names, if any, that are plain or met before under the same
// bindings, is handled here; the others by startTag.
[[gnu::always_inline]] inline NamespaceScope::StartResult NamespaceScope::startElement(
    std::string_view name, const char** atts, std::span<const size_t> attNameLengths,
    OpenElement& open, SameNames same) {
  const NameKey key(name);
  CachedName* element = findCached(elementCache_, name, key);
  if (!element || !expandedUnderInnermost(*element) ||
      (!attNameLengths.empty() && !expandKnownAttributes(*element, atts, attNameLengths, same))) {
    return startTag(name, element, atts, attNameLengths, open, same);
  }
  open = {element, false};
  ++element->openElements;
  StartResult r;
  r.name = element->reported.c_str();
  return r;
}

inline const char* NamespaceScope::startRepeatedElement(SameNames same, const char** atts,
                                                        OpenElement& open) {
  const SameNamesMemo& m = sameNamesMemos_[same.memo];
  if (m.names != same.names || m.bindings != bindingsState_ || m.slots != slotChanges_) {
    return nullptr;
  }
  if (m.declarationCount != 0) [[unlikely]]
    return startRepeatedDeclaring(m, atts, open);
  // Read once: the stores into atts would make the compiler read it again.
  for (unsigned rewritten = m.rewritten; rewritten != 0; rewritten &= rewritten - 1) {
    const auto pair = static_cast<size_t>(std::countr_zero(rewritten));
    atts[2 * pair] = m.reported[pair];
  }
  open = {m.element, false};
  ++m.element->openElements;
  return m.element->reported.c_str();
}

// Inline: the parser calls it for every end tag.
inline NamespaceScope::EndResult NamespaceScope::endElement(OpenElement open) {
  // An element without a mark has a slot and made no bindings.
  if (open.marked) [[unlikely]]
    return endMarked(open);
  --open.reportedBy->openElements;
  return {open.reportedBy->reported.c_str(), false};
}

}  // namespace ostrel
