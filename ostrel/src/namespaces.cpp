// Namespace processing: the bindings in scope, expansion of element and
// attribute names, and the namespace constraints.
//
// Bindings live on one stack (a vector) in the order they were made; each
// element pushes a mark, so nesting depth costs memory only. A document uses
// few prefixes at a time, so a prefix is first looked for among the innermost
// bindings, which needs no hashing. Behind that, a hash map from prefix to its
// innermost binding keeps lookups constant time however many bindings are in
// scope; each binding remembers the one of the same prefix it hides, so
// popping restores it. The map keeps the entries of prefixes that went out of
// scope, so documents that redeclare the same prefixes allocate nothing per
// element; when too many such entries pile up they are dropped.
//
// A document repeats a few names many times, so the names met lately are
// remembered, their syntax checked, with what they expanded to and under
// which binding: a name met again while that binding is still the innermost
// of its prefix costs a hash of a few of its bytes and a compare. An open
// element holds on to the remembered name it was reported by, which then
// stays as it is until the element ends; the other names' reports stay until
// the next start tag.
#include "namespaces.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "chars.h"

namespace ostrel {
namespace {

constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlnsPrefix = "xmlns";
constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";

// Between the entries of a context string. Not an XML character, so no URI
// holds it; prefixes hold no '=', so an entry splits at its first '='.
constexpr char kContextEntrySeparator = '\f';

// Prefix map entries of prefixes out of scope that may accumulate before they
// are dropped.
constexpr size_t kSpareUnboundPrefixes = 1024;

// Innermost bindings searched one by one before the prefix map is asked.
constexpr size_t kSearchedBindings = 8;

// Up to this many qualified attributes are checked for a shared expanded name
// pair by pair; more are sorted.
constexpr size_t kPairwiseDuplicateCheck = 8;

struct QName {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
};

// Splits a QName at its colon; prefixLength is 0 when it has none.
QName splitQName(std::string_view name, size_t prefixLength) {
  if (prefixLength == 0) return {{}, name};
  return {name.substr(0, prefixLength), name.substr(prefixLength + 1)};
}

// Whether a Name is a QName, and where its colon is: the length of its
// prefix, 0 when it has none. A Name begins with a NameStartChar and goes on
// with NameChars, so what is left to check is where colons are and that the
// local part begins with a NameStartChar other than a colon.
bool checkQName(std::string_view name, size_t& prefixLength) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefixLength = 0;
    return !name.empty();
  }
  prefixLength = colon;
  if (colon == 0 || colon + 1 == name.size()) return false;
  if (name.find(':', colon + 1) != std::string_view::npos) return false;
  const auto first = static_cast<unsigned char>(name[colon + 1]);
  if (first < 0x80) return first != ':' && hasClass(first, kNameStart);
  const Utf8Char c = decodeUtf8(name.data() + colon + 1, name.data() + name.size());
  return c.status == Utf8Status::Ok && isNameStartChar(c.codePoint);
}

// Prefixes are short: comparing them in place beats calling memcmp.
bool samePrefix(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether a declaration of prefix (empty: the default namespace) as uri
// breaks a namespace constraint. The reserved prefixes are judged by their
// prefix; any other prefix, and the default namespace, by the URI.
XML_Error checkDeclaration(std::string_view prefix, std::string_view uri) {
  if (prefix == kXmlnsPrefix) return XML_ERROR_RESERVED_PREFIX_XMLNS;
  if (prefix == kXmlPrefix) return uri == kXmlUri ? XML_ERROR_NONE : XML_ERROR_RESERVED_PREFIX_XML;
  if (uri == kXmlUri || uri == kXmlnsUri) return XML_ERROR_RESERVED_NAMESPACE_URI;
  if (uri.empty() && !prefix.empty()) return XML_ERROR_EMPTY_PREFIX_BINDING;
  return XML_ERROR_NONE;
}

// Whether text not known to be a Name, such as a prefix in a context
// string, is an NCName.
bool isNcNameText(std::string_view text) {
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    const Utf8Char c = decodeUtf8(p, end);
    if (c.status != Utf8Status::Ok || c.codePoint == ':') return false;
    if (!(p == text.data() ? isNameStartChar(c.codePoint) : isNameChar(c.codePoint))) return false;
    p += c.length;
  }
  return !text.empty();
}

}  // namespace

bool isQName(std::string_view name) {
  size_t prefixLength;
  return checkQName(name, prefixLength);
}

NamespaceScope::NamespaceScope(char separator) : separator_(separator) {
  defaultNamespace_ = &*prefixes_.emplace("", InnermostBinding{}).first;
  // The xml prefix is always bound: the outermost binding, never popped.
  bind(kXmlPrefix, kXmlUri);
}

inline const char* NamespaceScope::uriOf(const Binding& b) const {
  return b.hasUri ? uris_.begin() + b.uriOffset : nullptr;
}

inline const NamespaceScope::Binding* NamespaceScope::innermost(const PrefixEntry& entry) const {
  return entry.second.index == kNoBinding ? nullptr : &bindings_[entry.second.index];
}

// The innermost binding of a non-empty prefix, if it is among the few
// searched one by one. searchedAll tells whether those were all there are.
inline const NamespaceScope::Binding* NamespaceScope::searchInnermost(std::string_view prefix,
                                                                      bool& searchedAll) const {
  const size_t searchEnd =
      bindings_.size() > kSearchedBindings ? bindings_.size() - kSearchedBindings : 0;
  searchedAll = searchEnd == 0;
  for (size_t i = bindings_.size(); i-- > searchEnd;) {
    if (samePrefix(bindings_[i].prefix, prefix)) return &bindings_[i];
  }
  return nullptr;
}

// The innermost binding of prefix (empty: the default namespace), or null.
inline const NamespaceScope::Binding* NamespaceScope::lookup(std::string_view prefix) const {
  if (prefix.empty()) return innermost(*defaultNamespace_);
  bool searchedAll;
  if (const Binding* b = searchInnermost(prefix, searchedAll)) return b;
  if (searchedAll) return nullptr;
  const auto it = prefixes_.find(prefix);
  return it == prefixes_.end() ? nullptr : innermost(*it);
}

NamespaceScope::PrefixEntry& NamespaceScope::intern(std::string_view prefix) {
  if (prefix.empty()) return *defaultNamespace_;
  bool searchedAll;
  if (const Binding* b = searchInnermost(prefix, searchedAll)) return *b->entry;
  if (auto it = prefixes_.find(prefix); it != prefixes_.end()) return *it;
  if (prefixes_.size() > bindings_.size() + kSpareUnboundPrefixes) dropUnboundPrefixes();
  return *prefixes_.emplace(prefix, InnermostBinding{}).first;
}

void NamespaceScope::dropUnboundPrefixes() {
  std::erase_if(prefixes_, [this](const PrefixEntry& e) {
    return e.second.index == kNoBinding && &e != defaultNamespace_;
  });
  // The cached names may have been expanded for those prefixes, or declare them.
  for (NameCache* cache : {&elementCache_, &attributeCache_}) {
    for (CachedName& c : *cache) {
      c.expandedFor = defaultNamespace_;
      c.bindingSerial = kNotExpanded;
    }
  }
  for (CachedDeclaration& d : declarationCache_) d.declares = nullptr;
}

void NamespaceScope::bind(std::string_view prefix, std::string_view uri) {
  bind(intern(prefix), uri, ++bindingSerial_);
}

void NamespaceScope::bind(PrefixEntry& entry, std::string_view uri, uint64_t serial) {
  pushBinding(entry, uri, serial);
  bindingsState_ = ++lastBindingsState_;
}

// Makes a binding, leaving bindingsState_ to the caller.
inline void NamespaceScope::pushBinding(PrefixEntry& entry, std::string_view uri, uint64_t serial) {
  const size_t uriOffset = uris_.size();
  char* stored = uris_.resizeForOverwrite(uriOffset + uri.size() + 1) + uriOffset;
  std::memcpy(stored, uri.data(), uri.size());
  stored[uri.size()] = '\0';
  // Made in place: a pushed aggregate is built aside and copied.
  bindings_.emplace_back(entry.first, &entry, entry.second, uriOffset, uri.size(), !uri.empty());
  entry.second = {bindings_.size() - 1, serial};
}

inline NamespaceScope::CachedDeclaration* NamespaceScope::findDeclaration(std::string_view name,
                                                                          const NameKey& key) {
  CachedDeclaration& slot = declarationCache_[key.hash() >> (64 - kCachedDeclarationBits)];
  if (!(slot.key == key) || (key.length > NameKey::kWhole && slot.name != name)) return nullptr;
  return &slot;
}

// Puts the name of an xmlns attribute, a QName, in its slot, which is reused
// at once: a declaration's slot is not read again once it has bound.
NamespaceScope::CachedDeclaration& NamespaceScope::cacheDeclaration(std::string_view name,
                                                                    const NameKey& key,
                                                                    size_t prefixLength) {
  CachedDeclaration& slot = declarationCache_[key.hash() >> (64 - kCachedDeclarationBits)];
  slot.key = NameKey();  // the slot is unused until filled, should an allocation fail
  slot.declares = nullptr;
  slot.name.assign(name);
  slot.prefixLength = prefixLength;
  slot.key = key;
  return slot;
}

// Binds a declaration by the xmlns attribute of slot d as uri, unless it
// breaks a constraint. Inline for the usual declaration, the one the slot
// made last.
inline XML_Error NamespaceScope::declare(CachedDeclaration& d, const char* value) {
  // The slot's last declaration passed the checks. Compared up to the
  // terminators, which no URI holds inside it, the value needs no length
  // first.
  if (d.declares && std::strcmp(value, d.uri.c_str()) == 0) {
    const uint64_t before = bindingsState_;
    bind(*d.declares, d.uri, d.serial);
    if (d.boundOn == before) {
      bindingsState_ = d.boundTo;
    } else {
      d.boundOn = before;
      d.boundTo = bindingsState_;
    }
    return XML_ERROR_NONE;
  }
  return declareAnew(d, value);
}

// The same for a declaration that the slot did not make last.
XML_Error NamespaceScope::declareAnew(CachedDeclaration& d, const char* value) {
  const uint64_t before = bindingsState_;
  const std::string_view uri(value);
  const std::string_view prefix = d.prefixLength == 0
                                      ? std::string_view{}
                                      : std::string_view(d.name).substr(d.prefixLength + 1);
  if (const XML_Error e = checkDeclaration(prefix, uri); e != XML_ERROR_NONE) return e;
  PrefixEntry& entry = d.declares ? *d.declares : intern(prefix);
  d.declares = nullptr;  // until the slot is complete, should an allocation fail
  d.uri.assign(uri);
  d.serial = ++bindingSerial_;
  d.declares = &entry;
  bind(entry, uri, d.serial);
  d.boundOn = before;
  d.boundTo = bindingsState_;
  return XML_ERROR_NONE;
}

inline void NamespaceScope::popTo(Mark m) {
  if (bindings_.size() > m.bindings) {
    do {
      const Binding& b = bindings_.back();
      b.entry->second = b.hidden;
      bindings_.pop_back();
    } while (bindings_.size() > m.bindings);
    uris_.truncate(m.urisSize);
    bindingsState_ = m.bindingsState;
  }
  elementNames_.truncate(m.elementNamesSize);
}

// Ends an element that marks_ holds a mark for: its name is in its slot or
// in elementNames_, and it may have made bindings. What is popped stays in
// place until the next start tag.
NamespaceScope::EndResult NamespaceScope::endMarked(OpenElement open) {
  EndResult r;
  if (open.reportedBy) {
    --open.reportedBy->openElements;
    r.name = open.reportedBy->reported.c_str();
  }
  const Mark m = marks_.back();
  marks_.pop_back();
  if (!r.name) {
    r.name = elementNames_.data() + m.elementNamesSize;
    elementNames_.truncate(m.elementNamesSize);
  }
  if (bindings_.size() > m.bindings) {
    // The prefixes, innermost first, in the room the start tag made: the
    // stacks only shrink here, so ending an element allocates nothing.
    endedPrefixes_.truncate(bindings_.size() - m.bindings);
    const char** ended = endedPrefixes_.data();
    for (size_t i = bindings_.size(); i-- > m.bindings;) {
      const Binding& b = bindings_[i];
      *ended++ = prefixOf(b);
      b.entry->second = b.hidden;
    }
    bindings_.erase(bindings_.begin() + static_cast<ptrdiff_t>(m.bindings), bindings_.end());
    uris_.truncate(m.urisSize);
    bindingsState_ = m.bindingsState;
    r.unbound = true;
  }
  return r;
}

// Puts name, a QName, in its slot of the cache, not yet expanded, unless the
// slot is in use by this tag or by open elements; returns the slot, or null.
// A slot stays as it is while the tag that uses it is processed.
NamespaceScope::CachedName* NamespaceScope::cache(NameCache& cache, std::string_view name,
                                                  const NameKey& key, size_t prefixLength) {
  CachedName& slot = cache[key.hash() >> (64 - kCachedNameBits)];
  if (slot.tag == tagSerial_ || slot.openElements > 0) return nullptr;
  slot.key = NameKey();  // the slot is unused until filled, should an allocation fail
  slot.expandedFor = defaultNamespace_;
  slot.bindingSerial = kNotExpanded;
  slot.name.assign(name);
  slot.prefixLength = prefixLength;
  slot.key = key;
  slot.tag = tagSerial_;
  return &slot;
}

// The length of a name's report when ns is its binding: URI, separator and
// local name when ns binds a URI, else the name itself.
inline size_t NamespaceScope::reportedLength(std::string_view name, std::string_view local,
                                             const Binding* ns) {
  return ns && ns->hasUri ? ns->uriLength + 1 + local.size() : name.size();
}

inline void NamespaceScope::writeReported(char* out, std::string_view name, std::string_view local,
                                          const Binding* ns) const {
  if (!ns || !ns->hasUri) {
    std::memcpy(out, name.data(), name.size());
    return;
  }
  std::memcpy(out, uris_.begin() + ns->uriOffset, ns->uriLength);
  out[ns->uriLength] = separator_;
  std::memcpy(out + ns->uriLength + 1, local.data(), local.size());
}

// Appends a name's report and a NUL to out, in one growth; returns where.
inline size_t NamespaceScope::appendReported(ReusableArray<char>& out, std::string_view name,
                                             std::string_view local, const Binding* ns) const {
  const size_t offset = out.size();
  const size_t length = reportedLength(name, local, ns);
  char* p = out.resizeForOverwrite(offset + length + 1) + offset;
  writeReported(p, name, local, ns);
  p[length] = '\0';
  return offset;
}

// Expands a cached name under ns, its binding (null only for an element name
// without prefix and no default namespace).
void NamespaceScope::expand(CachedName& c, const Binding* ns) {
  c.bindingSerial = kNotExpanded;  // until the report is complete, should an allocation fail
  const std::string_view local = splitQName(c.name, c.prefixLength).local;
  c.reported.resize(reportedLength(c.name, local, ns));
  writeReported(c.reported.data(), c.name, local, ns);
  PrefixEntry* prefix = ns ? ns->entry : defaultNamespace_;
  c.bindingSerial = prefix->second.serial;
  c.expandedFor = prefix;
}

// A document that declares the same namespace again and again, on each of
// its records, keeps its names' reports: when the prefix of c is bound now to
// the URI c was expanded with, c takes the new binding as its own.
bool NamespaceScope::boundToSameUri(CachedName& c) {
  const Binding* ns = innermost(*c.expandedFor);
  const bool withUri = ns && ns->hasUri;
  const std::string_view local = splitQName(c.name, c.prefixLength).local;
  // Unbound, only an element name without prefix is reported, as it is.
  if (!withUri && (c.prefixLength != 0 || c.reported != c.name)) return false;
  if (withUri &&
      (c.reported.size() != ns->uriLength + 1 + local.size() ||
       std::memcmp(c.reported.data(), uris_.begin() + ns->uriOffset, ns->uriLength) != 0)) {
    return false;
  }
  c.bindingSerial = c.expandedFor->second.serial;
  return true;
}

// Expands an attribute name with a prefix; false when the prefix is unbound.
inline bool NamespaceScope::expand(QualifiedAttribute& a) {
  if (a.cached && stillExpands(*a.cached)) {
    a.length = a.cached->reported.size();
    return true;
  }
  const QName q = splitQName(a.name, a.prefixLength);
  const Binding* ns = lookup(q.prefix);
  if (!ns) return false;
  if (a.cached) {
    ++attributeSlotChanges_;
    ++slotChanges_;
    expand(*a.cached, ns);
    a.length = a.cached->reported.size();
  } else {
    a.namesOffset = appendReported(names_, a.name, q.local, ns);
    a.length = reportedLength(a.name, q.local, ns);
  }
  return true;
}

inline const char* NamespaceScope::expandedName(const QualifiedAttribute& a) {
  return a.cached ? a.cached->reported.c_str() : names_.data() + a.namesOffset;
}

// Reports the second of two attributes with the same expanded name, the
// earliest such in document order; -1 when there is none.
inline int NamespaceScope::duplicateExpandedAttribute() {
  if (qualified_.size() > kPairwiseDuplicateCheck) return duplicateExpandedAttributeSorting();
  for (size_t second = 1; second < qualified_.size(); ++second) {
    for (size_t first = 0; first < second; ++first) {
      // Most expanded names differ in length already.
      if (qualified_[first].length == qualified_[second].length &&
          nameOf(qualified_[first]) == nameOf(qualified_[second])) {
        return qualified_[second].pair;
      }
    }
  }
  return -1;
}

// The same for many attributes.
int NamespaceScope::duplicateExpandedAttributeSorting() {
  sortedNames_.clear();
  for (const QualifiedAttribute& a : qualified_) sortedNames_.emplace_back(nameOf(a), a.pair);
  std::sort(sortedNames_.begin(), sortedNames_.end());
  int culprit = -1;
  for (size_t i = 1; i < sortedNames_.size(); ++i) {
    const auto& [name, pair] = sortedNames_[i];
    if (name == sortedNames_[i - 1].first && (culprit < 0 || pair < culprit)) culprit = pair;
  }
  return culprit;
}

std::span<const NamespaceScope::Declaration> NamespaceScope::declarations() {
  const size_t count = bindings_.size() - tagMark_.bindings;
  // Within the room that the tag made.
  Declaration* declared = declarations_.resizeForOverwrite(count);
  const Binding* made = bindings_.data() + tagMark_.bindings;
  for (size_t i = 0; i < count; ++i) declared[i] = {prefixOf(made[i]), uriOf(made[i])};
  return {declared, count};
}

void NamespaceScope::dropDeclarations(const char** atts, int& specifiedCount, int& idIndex) {
  int kept = 0;
  int specified = 0;
  int id = -1;
  const int* declaring = declaringPairs_.begin();
  for (int pair = 0; atts[2 * pair]; ++pair) {
    if (declaring != declaringPairs_.end() && *declaring == pair) {
      ++declaring;
      continue;
    }
    if (2 * pair < specifiedCount) specified += 2;
    if (2 * pair == idIndex) id = kept;
    atts[kept] = atts[2 * pair];
    atts[kept + 1] = atts[2 * pair + 1];
    kept += 2;
  }
  atts[kept] = nullptr;
  specifiedCount = specified;
  idIndex = id;
}

NamespaceScope::StartResult NamespaceScope::fail(XML_Error error, int culprit) {
  popTo(tagMark_);
  StartResult r;
  r.error = error;
  r.culprit = culprit;
  return r;
}

// Whether atts names the attributes of last, under the bindings and with the
// attribute slots it was kept with; if so, rewrites their names. The names
// are compared by their keys, which hold all of the short names kept.
[[gnu::always_inline]] inline bool NamespaceScope::repeatsLastAttributes(
    const LastAttributes& last, const char** atts, std::span<const size_t> attNameLengths) {
  const size_t count = last.count;
  if (count != attNameLengths.size() || last.bindings != bindingsState_ ||
      last.attributeSlots != attributeSlotChanges_) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!(NameKey({atts[2 * i], attNameLengths[i]}) == last.attributes[i].key)) return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (const char* reported = last.attributes[i].reported) atts[2 * i] = reported;
  }
  return true;
}

// The common attributes: when each name is plain, or cached and still
// expanding as it did, and no two share an expanded name, rewrites the
// names in atts and returns true. Else leaves atts as it is, for startTag.
// It caches no name, so it needs no mark of the slots it reads. A tag of
// `same` is remembered for the next one.
bool NamespaceScope::expandKnownAttributes(CachedName& element, const char** atts,
                                           std::span<const size_t> attNameLengths, SameNames same) {
  LastAttributes& last = lastAttributes_[static_cast<size_t>(&element - elementCache_.data())];
  const size_t count = attNameLengths.size();
  // The names as the tag wrote them, to tell which ones are rewritten.
  std::array<const char*, kKnownAttributes> written;
  const bool remember = same.names != 0 && count <= kKnownAttributes;
  if (remember) {
    for (size_t i = 0; i < count; ++i) written[i] = atts[2 * i];
  }
  if (!repeatsLastAttributes(last, atts, attNameLengths) &&
      !expandCachedAttributes(last, atts, attNameLengths)) {
    return false;
  }
  if (remember) rememberSameNames(same, element, written.data(), atts, count);
  return true;
}

// Keeps what a tag of `same`, with count attributes, was reported as: the
// names in atts that differ from those written.
void NamespaceScope::rememberSameNames(SameNames same, CachedName& element,
                                       const char* const* written, const char* const* atts,
                                       size_t count) {
  SameNamesMemo& m = sameNamesMemos_[same.memo];
  m.names = same.names;
  m.count = count;
  m.bindings = bindingsState_;
  m.slots = slotChanges_;
  m.element = &element;
  m.rewritten = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool rewritten = atts[2 * i] != written[i];
    m.reported[i] = rewritten ? atts[2 * i] : nullptr;
    m.rewritten |= static_cast<unsigned>(rewritten) << i;
  }
  m.declarationCount = 0;
}

// A tag that repeats the one m keeps, names, bindings and slots alike, and
// declares namespaces: when each xmlns attribute's slot still binds as it
// did and the value is its URI, makes the same bindings again, as the tag's
// start did, gives the tag its mark, leaves in atts the other attributes
// with their names as reported, and returns the element's. Else null, with
// nothing changed.
const char* NamespaceScope::startRepeatedDeclaring(const SameNamesMemo& m, const char** atts,
                                                   OpenElement& open) try {
  for (size_t i = 0; i < m.declarationCount; ++i) {
    const CachedDeclaration& d = *m.declarationSlots[i];
    const char* value = atts[2 * m.declaringPairs[i] + 1];
    // Compared up to the terminators, as in declare.
    if (!d.declares || d.serial != m.declarationSerials[i] ||
        std::strcmp(value, d.uri.c_str()) != 0) {
      return nullptr;
    }
  }
  const size_t count = m.declarationCount;
  tagMark_ = mark();
  for (size_t i = 0; i < count; ++i) {
    CachedDeclaration& d = *m.declarationSlots[i];
    pushBinding(*d.declares, d.uri, d.serial);
  }
  bindingsState_ = m.boundTo;
  declarations_.reserve(count);
  endedPrefixes_.resizeForOverwrite(count);
  marks_.push_back(tagMark_);
  // Nothing fails from here on. The xmlns attributes, in document order in
  // the memo, are skipped.
  const int* declaring = m.declaringPairs.data();
  const int* const declaringEnd = declaring + count;
  size_t kept = 0;
  for (size_t pair = 0; pair < m.count; ++pair) {
    if (declaring != declaringEnd && static_cast<size_t>(*declaring) == pair) {
      ++declaring;
      continue;
    }
    atts[2 * kept] = m.reported[pair] ? m.reported[pair] : atts[2 * pair];
    atts[2 * kept + 1] = atts[2 * pair + 1];
    ++kept;
  }
  atts[2 * kept] = nullptr;
  keptAttributes_ = static_cast<int>(kept);
  open = {m.element, true};
  ++m.element->openElements;
  return m.element->reported.c_str();
} catch (const std::bad_alloc&) {
  // The tag goes to startElement, which fails it.
  popTo(tagMark_);
  return nullptr;
}

// The same for a tag that does not repeat the last one of its element, which
// it then becomes: kept apart, so that the usual tag, which does, needs a
// smaller call frame.
bool NamespaceScope::expandCachedAttributes(LastAttributes& last, const char** atts,
                                            std::span<const size_t> attNameLengths) {
  std::array<CachedName*, kKnownAttributes> known;
  std::array<size_t, kKnownAttributes> pairs;
  size_t count = 0;
  // Whether the tag can be kept: a few attributes with short names.
  bool keep = attNameLengths.size() <= kKnownAttributes;
  for (size_t pair = 0; pair < attNameLengths.size(); ++pair) {
    const std::string_view name(atts[2 * pair], attNameLengths[pair]);
    const NameKey key(name);
    if (name.size() > NameKey::kWhole) keep = false;
    // Looked up first: in tags like these most names have a prefix.
    CachedName* cached = findCached(attributeCache_, name, key);
    if (!cached) {
      if (key.nameHasColon(name) || name == "xmlns") return false;
      continue;
    }
    if (!stillExpands(*cached) || count == kKnownAttributes) return false;
    known[count] = cached;
    pairs[count] = pair;
    ++count;
  }
  // Two slots hold different names, which may expand alike all the same;
  // most expanded names differ in length already.
  for (size_t second = 1; second < count; ++second) {
    const std::string& name = known[second]->reported;
    for (size_t first = 0; first < second; ++first) {
      const std::string& other = known[first]->reported;
      if (other.size() == name.size() && std::memcmp(other.data(), name.data(), name.size()) == 0) {
        return false;
      }
    }
  }
  // Kept for the next tag of this name, with the names as written.
  last.count = 0;
  if (keep && count > 0) {
    for (size_t pair = 0; pair < attNameLengths.size(); ++pair) {
      KnownAttribute& a = last.attributes[pair];
      a.key = NameKey({atts[2 * pair], attNameLengths[pair]});
      a.reported = nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
      last.attributes[pairs[i]].reported = known[i]->reported.c_str();
    }
    last.count = attNameLengths.size();
    last.bindings = bindingsState_;
    last.attributeSlots = attributeSlotChanges_;
  }
  for (size_t i = 0; i < count; ++i) atts[2 * pairs[i]] = known[i]->reported.c_str();
  return true;
}

// Keeps what a tag of `same`, with count attributes in atts, that startTag
// just reported was reported as, with its declarations, whose first slots
// are in declarationSlots; unless a name of it is reported from names_, which
// the next tag refills, or it has more attributes than a memo holds.
void NamespaceScope::rememberStartTag(SameNames same, CachedName& element, const char* const* atts,
                                      size_t count, CachedDeclaration* const* declarationSlots) {
  if (count > kKnownAttributes) return;
  for (const QualifiedAttribute& a : qualified_) {
    if (!a.cached) return;
  }
  // Two xmlns attributes of the tag may share a slot, which then holds the
  // second: the first is not kept there.
  for (size_t second = 1; second < declaringPairs_.size(); ++second) {
    for (size_t first = 0; first < second; ++first) {
      if (declarationSlots[first] == declarationSlots[second]) return;
    }
  }
  SameNamesMemo& m = sameNamesMemos_[same.memo];
  m.names = same.names;
  m.count = count;
  m.bindings = tagMark_.bindingsState;
  m.slots = slotChanges_;
  m.element = &element;
  std::fill_n(m.reported.begin(), count, nullptr);
  m.rewritten = 0;
  for (const QualifiedAttribute& a : qualified_) {
    m.reported[static_cast<size_t>(a.pair)] = atts[2 * a.pair];
    m.rewritten |= 1u << a.pair;
  }
  m.declarationCount = declaringPairs_.size();
  m.boundTo = bindingsState_;
  for (size_t i = 0; i < m.declarationCount; ++i) {
    m.declaringPairs[i] = declaringPairs_[i];
    m.declarationSlots[i] = declarationSlots[i];
    m.declarationSerials[i] = declarationSlots[i]->serial;
  }
}

NamespaceScope::StartResult NamespaceScope::startTag(std::string_view elementName,
                                                     CachedName* element, const char** atts,
                                                     std::span<const size_t> attNameLengths,
                                                     OpenElement& open, SameNames same) try {
  ++tagSerial_;
  tagMark_ = mark();
  // The slots of the first xmlns attributes, for the memo of the tag's names.
  std::array<CachedDeclaration*, kKnownAttributes> declarationSlots;
  size_t elementPrefixLength;
  if (element) {
    elementPrefixLength = element->prefixLength;
  } else {
    if (!checkQName(elementName, elementPrefixLength)) return fail(XML_ERROR_BAD_QNAME, -1);
    if (splitQName(elementName, elementPrefixLength).prefix == kXmlnsPrefix) {
      return fail(XML_ERROR_RESERVED_PREFIX_XMLNS, -1);
    }
    element = cache(elementCache_, elementName, NameKey(elementName), elementPrefixLength);
    if (element) ++slotChanges_;
  }

  // The attributes' names in order, binding the declarations among them
  // first: they apply to the tag's own names.
  qualified_.clear();
  declaringPairs_.clear();
  for (int pair = 0; static_cast<size_t>(pair) < attNameLengths.size(); ++pair) {
    const std::string_view name(atts[2 * pair], attNameLengths[static_cast<size_t>(pair)]);
    const NameKey key(name);
    size_t prefixLength;
    // Looked up first, as in expandKnownAttributes; the caches hold no plain names.
    CachedName* cached = findAttribute(name, key);
    if (cached) {
      prefixLength = cached->prefixLength;
    } else {
      CachedDeclaration* declaration = findDeclaration(name, key);
      if (!declaration) {
        if (!key.nameHasColon(name) && name != "xmlns") continue;
        if (!checkQName(name, prefixLength)) return fail(XML_ERROR_BAD_QNAME, pair);
        const QName q = splitQName(name, prefixLength);
        if (q.prefix.empty() ? q.local == kXmlnsPrefix : q.prefix == kXmlnsPrefix) {
          declaration = &cacheDeclaration(name, key, prefixLength);
        }
      }
      if (declaration) {
        if (const XML_Error e = declare(*declaration, atts[2 * pair + 1]); e != XML_ERROR_NONE) {
          return fail(e, pair);
        }
        if (declaringPairs_.size() < kKnownAttributes) {
          declarationSlots[declaringPairs_.size()] = declaration;
        }
        declaringPairs_.push_back(pair);
        continue;
      }
      cached = cache(attributeCache_, name, key, prefixLength);
      if (cached) {
        ++attributeSlotChanges_;
        ++slotChanges_;
      }
    }
    qualified_.push_back({pair, name, prefixLength, cached, 0, 0});
  }

  // The element's name is reported from its slot, unless open elements need
  // the slot as it is.
  CachedName* reportedBy = element;
  size_t nameOffset = 0;
  if (!element || !stillExpands(*element)) {
    const QName q = splitQName(elementName, elementPrefixLength);
    const Binding* ns = lookup(q.prefix);
    if (!ns && !q.prefix.empty()) return fail(XML_ERROR_UNBOUND_PREFIX, -1);
    if (element && element->openElements == 0) {
      ++slotChanges_;
      expand(*element, ns);
    } else {
      reportedBy = nullptr;
      nameOffset = appendReported(elementNames_, elementName, q.local, ns);
    }
  }
  names_.clear();
  for (QualifiedAttribute& a : qualified_) {
    if (!expand(a)) return fail(XML_ERROR_UNBOUND_PREFIX, a.pair);
  }
  if (qualified_.size() > 1) {
    if (const int dup = duplicateExpandedAttribute(); dup >= 0) {
      return fail(XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, dup);
    }
  }
  StartResult r;
  if (!declaringPairs_.empty()) {
    // Room for the declarations and the end-namespace events, so that
    // reporting them and ending the element allocate nothing.
    const size_t made = bindings_.size() - tagMark_.bindings;
    declarations_.reserve(made);
    endedPrefixes_.resizeForOverwrite(made);
  }
  const bool marked = !reportedBy || bindings_.size() > tagMark_.bindings;
  if (marked) marks_.push_back(tagMark_);
  open = {reportedBy, marked};

  // Nothing fails from here on.
  if (reportedBy) {
    ++reportedBy->openElements;
    r.name = reportedBy->reported.c_str();
  } else {
    r.name = elementNames_.data() + nameOffset;
  }
  for (const QualifiedAttribute& a : qualified_) atts[2 * a.pair] = expandedName(a);
  // `same` tells of a tag only when it has names that are not plain.
  if (!attNameLengths.empty() && same.names != 0 && reportedBy) {
    rememberStartTag(same, *reportedBy, atts, attNameLengths.size(), declarationSlots.data());
  }
  return r;
} catch (const std::bad_alloc&) {
  return fail(XML_ERROR_NO_MEMORY, -1);
}

std::string NamespaceScope::context() const {
  std::string out;
  // Binding 0 is the built-in xml prefix, which every parser has.
  for (size_t i = 1; i < bindings_.size(); ++i) {
    const Binding& b = bindings_[i];
    if (b.entry->second.index != i || !b.hasUri) continue;  // hidden, or the default undeclared
    if (!out.empty()) out += kContextEntrySeparator;
    out += b.prefix;
    out += '=';
    out.append(uris_.begin() + b.uriOffset, b.uriLength);
  }
  return out;
}

bool NamespaceScope::restore(std::string_view context) {
  tagMark_ = mark();
  while (!context.empty()) {
    const std::string_view entry = context.substr(0, context.find(kContextEntrySeparator));
    context.remove_prefix(std::min(context.size(), entry.size() + 1));
    const size_t equals = entry.find('=');
    const std::string_view prefix = entry.substr(0, equals);
    const bool validPrefix = prefix.empty() || isNcNameText(prefix);
    if (equals == std::string_view::npos || !validPrefix ||
        checkDeclaration(prefix, entry.substr(equals + 1)) != XML_ERROR_NONE) {
      popTo(tagMark_);
      return false;
    }
    bind(prefix, entry.substr(equals + 1));
  }
  return true;
}

}  // namespace ostrel
