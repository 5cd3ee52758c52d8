// Namespace processing: the bindings in scope, expansion of element and
// attribute names, and the namespace constraints.
//
// Bindings live on one stack (a vector) in the order they were made; each
// element pushes a mark, so nesting depth costs memory only. A hash map from
// prefix to its innermost binding makes lookups constant time however many
// bindings are in scope; each binding remembers the one of the same prefix it
// hides, so popping restores it. The map keeps the entries of prefixes that
// went out of scope, so documents that redeclare the same prefixes allocate
// nothing per element; when too many such entries pile up they are dropped.
#include "namespaces.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "chars.h"
#include "dtd.h"  // StringMap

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

constexpr size_t kNone = SIZE_MAX;

// The first character of a part of a QName must be a NameStartChar other than
// ':'; the rest are NameChars already, as the whole name is a Name.
bool startsNcName(std::string_view part) {
  if (part.empty()) return false;
  const Utf8Char c = decodeUtf8(part.data(), part.data() + part.size());
  return c.status == Utf8Status::Ok && c.codePoint != ':' && isNameStartChar(c.codePoint);
}

struct QName {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
};

// name must satisfy isQName.
QName splitQName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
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

}  // namespace

bool isQName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return startsNcName(name);
  const std::string_view local = name.substr(colon + 1);
  return local.find(':') == std::string_view::npos && startsNcName(name.substr(0, colon)) &&
         startsNcName(local);
}

struct NamespaceScope::Impl {
  // Prefix (empty for the default namespace) -> index of its innermost
  // binding, kNone when it is not bound.
  using PrefixEntry = StringMap<size_t>::value_type;

  struct Binding {
    PrefixEntry* prefix;
    size_t hidden;     // binding of the same prefix that this one hides, or kNone
    size_t uriOffset;  // into uris
    size_t uriLength;
    bool hasUri;  // false when xmlns="" undeclares the default namespace
  };

  // What an element's start tag found on the stacks, to return to at its end.
  struct Mark {
    size_t bindings;
    size_t urisSize;
  };

  struct Attribute {
    QName name;
    bool declares;  // an xmlns or xmlns:p attribute
  };

  struct ExpandedName {
    size_t attsIndex;  // entry of atts that receives it, or kNone for the element name
    size_t offset;     // into names
    int pair;          // the attribute it belongs to
  };

  explicit Impl(char sep) : separator(sep) {
    defaultNamespace = &*prefixes.emplace("", kNone).first;
    // The xml prefix is always bound: the outermost binding, never popped.
    bind(kXmlPrefix, kXmlUri);
  }

  char separator;
  StringMap<size_t> prefixes;
  PrefixEntry* defaultNamespace;
  std::vector<Binding> bindings;
  std::string uris;  // URIs of the bindings, each followed by a NUL
  std::vector<Mark> elements;

  // Reused by every start tag for what it returns.
  std::vector<Attribute> attributes;
  std::string names;  // expanded names, each followed by a NUL
  std::vector<ExpandedName> expanded;
  std::vector<const char*> atts;
  std::vector<Declaration> declarations;
  std::vector<std::pair<std::string_view, int>> qualifiedAttributes;
  std::vector<const char*> endedPrefixes;

  Mark mark() const { return {bindings.size(), uris.size()}; }

  const char* prefixOf(const Binding& b) const {
    return b.prefix == defaultNamespace ? nullptr : b.prefix->first.c_str();
  }
  const char* uriOf(const Binding& b) const {
    return b.hasUri ? uris.data() + b.uriOffset : nullptr;
  }

  PrefixEntry& intern(std::string_view prefix) {
    if (prefix.empty()) return *defaultNamespace;
    if (auto it = prefixes.find(prefix); it != prefixes.end()) return *it;
    if (prefixes.size() > bindings.size() + kSpareUnboundPrefixes) {
      std::erase_if(prefixes, [this](const PrefixEntry& e) {
        return e.second == kNone && &e != defaultNamespace;
      });
    }
    return *prefixes.emplace(prefix, kNone).first;
  }

  // The innermost binding of prefix (empty: the default namespace), or null.
  const Binding* lookup(std::string_view prefix) const {
    const PrefixEntry* entry = defaultNamespace;
    if (!prefix.empty()) {
      const auto it = prefixes.find(prefix);
      if (it == prefixes.end()) return nullptr;
      entry = &*it;
    }
    return entry->second == kNone ? nullptr : &bindings[entry->second];
  }

  void bind(std::string_view prefix, std::string_view uri) {
    PrefixEntry& entry = intern(prefix);
    const size_t uriOffset = uris.size();
    uris.append(uri);
    uris.push_back('\0');
    bindings.push_back({&entry, entry.second, uriOffset, uri.size(), !uri.empty()});
    entry.second = bindings.size() - 1;
  }

  void unbindTo(Mark m) {
    while (bindings.size() > m.bindings) {
      const Binding& b = bindings.back();
      b.prefix->second = b.hidden;
      bindings.pop_back();
    }
    uris.resize(m.urisSize);
  }

  // Appends URI, separator and local name to names; returns its offset.
  size_t appendExpanded(const Binding& b, std::string_view local) {
    const size_t offset = names.size();
    names.append(uris, b.uriOffset, b.uriLength);
    names.push_back(separator);
    names.append(local);
    names.push_back('\0');
    return offset;
  }

  StartResult fail(Mark m, XML_Error error, int culprit) {
    unbindTo(m);
    StartResult r;
    r.error = error;
    r.culprit = culprit;
    return r;
  }

  // Reports the second of two attributes with the same expanded name, the
  // earliest such in document order; -1 when there is none.
  int duplicateExpandedAttribute() {
    qualifiedAttributes.clear();
    for (const ExpandedName& e : expanded) {
      if (e.attsIndex != kNone) qualifiedAttributes.emplace_back(names.c_str() + e.offset, e.pair);
    }
    if (qualifiedAttributes.size() < 2) return -1;
    std::sort(qualifiedAttributes.begin(), qualifiedAttributes.end());
    int culprit = -1;
    for (size_t i = 1; i < qualifiedAttributes.size(); ++i) {
      const auto& [name, pair] = qualifiedAttributes[i];
      if (name == qualifiedAttributes[i - 1].first && (culprit < 0 || pair < culprit)) {
        culprit = pair;
      }
    }
    return culprit;
  }

  StartResult start(const char* name, const char** attsIn, int specifiedCount, int idIndex) {
    const Mark m = mark();
    const std::string_view elementName(name);
    if (!isQName(elementName)) return fail(m, XML_ERROR_BAD_QNAME, -1);
    const QName element = splitQName(elementName);
    if (element.prefix == kXmlnsPrefix) return fail(m, XML_ERROR_RESERVED_PREFIX_XMLNS, -1);

    // Bind the declarations first: they apply to the tag's own names.
    attributes.clear();
    for (int pair = 0; attsIn[2 * pair]; ++pair) {
      const std::string_view attName(attsIn[2 * pair]);
      if (!isQName(attName)) return fail(m, XML_ERROR_BAD_QNAME, pair);
      const QName q = splitQName(attName);
      const bool declares = q.prefix.empty() ? q.local == kXmlnsPrefix : q.prefix == kXmlnsPrefix;
      attributes.push_back({q, declares});
      if (!declares) continue;
      const std::string_view prefix = q.prefix.empty() ? std::string_view{} : q.local;
      const std::string_view uri(attsIn[2 * pair + 1]);
      if (const XML_Error e = checkDeclaration(prefix, uri); e != XML_ERROR_NONE) {
        return fail(m, e, pair);
      }
      bind(prefix, uri);
    }

    names.clear();
    expanded.clear();
    if (const Binding* ns = lookup(element.prefix)) {
      if (ns->hasUri) expanded.push_back({kNone, appendExpanded(*ns, element.local), -1});
    } else if (!element.prefix.empty()) {
      return fail(m, XML_ERROR_UNBOUND_PREFIX, -1);
    }

    // The other attributes, in their order: specified ones come first, so
    // counting the kept specified ones gives the new specified count.
    atts.clear();
    StartResult r;
    r.specifiedCount = 0;
    r.idIndex = -1;
    for (int pair = 0; pair < static_cast<int>(attributes.size()); ++pair) {
      const Attribute& a = attributes[pair];
      if (a.declares) continue;
      if (2 * pair < specifiedCount) r.specifiedCount += 2;
      if (2 * pair == idIndex) r.idIndex = static_cast<int>(atts.size());
      if (!a.name.prefix.empty()) {
        const Binding* ns = lookup(a.name.prefix);
        if (!ns) return fail(m, XML_ERROR_UNBOUND_PREFIX, pair);
        expanded.push_back({atts.size(), appendExpanded(*ns, a.name.local), pair});
      }
      atts.push_back(attsIn[2 * pair]);
      atts.push_back(attsIn[2 * pair + 1]);
    }
    atts.push_back(nullptr);
    if (const int dup = duplicateExpandedAttribute(); dup >= 0) {
      return fail(m, XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, dup);
    }

    declarations.clear();
    for (size_t i = m.bindings; i < bindings.size(); ++i) {
      declarations.push_back({prefixOf(bindings[i]), uriOf(bindings[i])});
    }
    elements.push_back(m);

    // names no longer grows: its addresses are final now.
    r.name = name;
    for (const ExpandedName& e : expanded) {
      const char* text = names.c_str() + e.offset;
      if (e.attsIndex == kNone) {
        r.name = text;
      } else {
        atts[e.attsIndex] = text;
      }
    }
    r.atts = atts.data();
    r.declarations = declarations.data();
    r.declarationCount = static_cast<int>(declarations.size());
    return r;
  }

  const std::vector<const char*>& end() {
    endedPrefixes.clear();
    if (elements.empty()) return endedPrefixes;
    const Mark m = elements.back();
    for (size_t i = bindings.size(); i-- > m.bindings;) {
      endedPrefixes.push_back(prefixOf(bindings[i]));
    }
    unbindTo(m);
    elements.pop_back();
    return endedPrefixes;
  }

  std::string context() const {
    std::string out;
    // Binding 0 is the built-in xml prefix, which every parser has.
    for (size_t i = 1; i < bindings.size(); ++i) {
      const Binding& b = bindings[i];
      if (b.prefix->second != i || !b.hasUri) continue;  // hidden, or the default undeclared
      if (!out.empty()) out += kContextEntrySeparator;
      out += b.prefix->first;
      out += '=';
      out.append(uris, b.uriOffset, b.uriLength);
    }
    return out;
  }

  bool restore(std::string_view context) {
    if (!elements.empty()) return false;
    const Mark m = mark();
    while (!context.empty()) {
      const std::string_view entry = context.substr(0, context.find(kContextEntrySeparator));
      context.remove_prefix(std::min(context.size(), entry.size() + 1));
      const size_t equals = entry.find('=');
      const std::string_view prefix = entry.substr(0, equals);
      const bool validPrefix = prefix.empty() || (isQName(prefix) && isNcName(prefix));
      if (equals == std::string_view::npos || !validPrefix ||
          checkDeclaration(prefix, entry.substr(equals + 1)) != XML_ERROR_NONE) {
        unbindTo(m);
        return false;
      }
      bind(prefix, entry.substr(equals + 1));
    }
    return true;
  }
};

NamespaceScope::NamespaceScope(char separator) : impl_(new Impl(separator)) {}

NamespaceScope::~NamespaceScope() { delete impl_; }

NamespaceScope::StartResult NamespaceScope::startElement(const char* name, const char** atts,
                                                         int specifiedCount, int idIndex) {
  const Impl::Mark m = impl_->mark();
  try {
    return impl_->start(name, atts, specifiedCount, idIndex);
  } catch (const std::bad_alloc&) {
    return impl_->fail(m, XML_ERROR_NO_MEMORY, -1);
  }
}

const std::vector<const char*>& NamespaceScope::endElement() { return impl_->end(); }

std::string NamespaceScope::context() const { return impl_->context(); }

bool NamespaceScope::restore(std::string_view context) { return impl_->restore(context); }

}  // namespace ostrel
