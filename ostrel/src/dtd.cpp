// The DTD reader: the document type declaration, markup declarations,
// parameter entities and conditional sections.
//
// Input is read from a stack of frames: the text handed to the reader at the
// bottom, and above it the text of each parameter entity being read. Nested
// parameter entities, conditional sections and content-model groups are
// tracked with that stack and with counters, never with recursion, so no
// nesting depth can exhaust the machine stack.
//
// Every piece of the outermost text reaches the host exactly once: as an
// event's markup or through dtdDefault. What comes from an entity's text
// carries no markup, only the position of the reference that led to it.
#include "dtd.h"

#include <algorithm>
#include <cstring>

#include "chars.h"
#include "entities.h"
#include "namespaces.h"
#include "reference.h"
#include "reference_cache.h"
#include "scan.h"

namespace ostrel {

namespace {

// How a parameter entity's text joins the text around its reference.
enum class Inclusion : uint8_t {
  Outermost,            // not an entity: the text handed to the reader
  BetweenDeclarations,  // holds whole declarations and conditional sections
  InMarkup,             // inside a declaration: reads as if a space stood on each side
  InLiteral,            // inside an entity value: its quotes are data
};

struct Frame {
  const char* p;
  const char* end;
  Inclusion inclusion;
  bool external;                           // external text, or reached from external text
  OpenEntity entity;                       // empty for the outermost text
  const char* referenceAt;                 // the reference that led here, in the outermost text
  size_t conditionalBase;                  // conditional sections opened before this frame
  std::unique_ptr<std::string> ownedText;  // the text of an external parameter entity
  std::unique_ptr<std::string> ownedBase;  // the base of that text, when the host gave one
  const std::string* base;                 // base for declarations read here; null: the host's
};

bool startsWith(const char* p, const char* end, std::string_view prefix) {
  return static_cast<size_t>(end - p) >= prefix.size() &&
         std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

const char* cStringOrNull(const std::string& s, bool present) {
  return present ? s.c_str() : nullptr;
}

// Whether text read as content would be a single run of character data:
// legal characters only, no markup, no references, no "]]>". CRs count as
// data: entity text keeps them as they are.
bool isCharacterData(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    p = findTextSpecial(p, end);
    if (p == end) return true;
    const auto b = static_cast<unsigned char>(*p);
    if (b == '\r') {
      ++p;
    } else if (b == ']') {
      if (end - p >= 3 && p[1] == ']' && p[2] == '>') return false;
      ++p;
    } else if (b < 0x80) {
      return false;  // markup, a reference, or a control character
    } else if (const char* q = skipCheckedText(p, end); q != p) {
      p = q;
    } else {
      const Utf8Char u = decodeUtf8(p, end);
      if (u.status != Utf8Status::Ok || !isXmlChar(u.codePoint)) return false;
      p += u.length;
    }
  }
}

// Whether attribute-value normalization leaves `text` as it stands: of the
// bytes that need attention in a value, it holds only quotes, which are data
// there, and non-ASCII characters (checked as the text was read).
bool isAttributeData(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; (p = findAttributeSpecial(p, end)) != end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80 && b != '"' && b != '\'') return false;
  }
  return true;
}

}  // namespace

struct DtdReader::Impl {
  Dtd& dtd;
  DtdHost& host;
  DtdOptions options;
  std::vector<Frame> frames;
  size_t openConditionals = 0;  // INCLUDE sections not yet closed
  bool inInternalSubset = false;

  // Buffers reused from one declaration to the next.
  std::string name;
  std::string elementName;
  std::string value;
  std::string systemId;
  std::string publicId;
  std::vector<char> groupSeparators;  // per open content-model group: 0, '|' or ','

  Impl(Dtd& d, DtdHost& h, DtdOptions o) : dtd(d), host(h), options(o) {}

  Frame& top() { return frames.back(); }
  bool inOutermost() const { return frames.size() == 1; }

  // Where something at p (in the top frame) is reported: p itself in the
  // outermost text, else the reference that led into the entity.
  const char* positionOf(const char* p) { return inOutermost() ? p : top().referenceAt; }

  bool fail(XML_Error code, const char* p) {
    host.dtdError(code, positionOf(p));
    return false;
  }

  // The current character cannot be accepted, or the text ended too early.
  bool unexpected() {
    const Frame& f = frames.back();
    if (f.p == f.end) {
      return fail(inOutermost() ? XML_ERROR_UNCLOSED_TOKEN : XML_ERROR_DTD_SYNTAX, f.p);
    }
    return fail(xmlCharLength(f.p, f.end) ? XML_ERROR_DTD_SYNTAX : XML_ERROR_INVALID_CHAR, f.p);
  }

  // The markup that an item read since outerStart spans in the outermost
  // text; none when it came wholly from entity text.
  Markup markupSince(const char* outerStart, const char* at) const {
    const char* outerEnd = frames.front().p;
    if (outerEnd == outerStart) return {nullptr, nullptr, at};
    return {outerStart, outerEnd, outerStart};
  }

  void reportDefault(const char* outerStart, const char* at) {
    const Markup m = markupSince(outerStart, at);
    if (m.begin) host.dtdDefault(m);
  }

  void start(const char* begin, const char* end, bool external) {
    frames.clear();
    frames.push_back(Frame{begin, end, Inclusion::Outermost, external, OpenEntity(), begin, 0,
                           nullptr, nullptr, nullptr});
    openConditionals = 0;
    inInternalSubset = false;
  }

  void popFrame() { frames.pop_back(); }

  // Closes the entities that a failure left open.
  void unwind() { frames.resize(1); }

  bool checkQName(std::string_view n, const char* at) {
    return !options.namespaces || isQName(n) || fail(XML_ERROR_BAD_QNAME, at);
  }
  bool checkNcName(std::string_view n, const char* at) {
    return !options.namespaces || isNcName(n) || fail(XML_ERROR_BAD_QNAME, at);
  }

  bool readDoctype(const char* begin, const char* end);
  bool readDeclarations();
  bool readMarkup(const char* outerStart, const char* at);
  bool readComment(const char* outerStart, const char* at);
  bool readProcessingInstruction(const char* outerStart, const char* at);
  bool readConditionalSection(const char* outerStart, const char* at);
  bool skipIgnoredSection();
  bool readElementDeclaration();
  bool readContentModel();
  bool readAttlistDeclaration();
  bool readEnumeration(bool notationNames);
  bool readAttributeDefault(bool cdata);
  bool readEntityDeclaration(const char* outerStart, const char* at);
  bool readEntityValue();
  bool readReferenceInEntityValue();
  bool readNotationDeclaration(const char* outerStart, const char* at);
  bool readExternalId(bool publicIdAlone, bool& hasPublicId, bool& hasSystemId);
  bool readQuotedChars(const char** literal);
  bool readSystemLiteral();
  bool readPublicIdLiteral();
  bool openParameterEntity(Inclusion inclusion);

  bool skipMarkupSpace(bool* sawSpace = nullptr);
  bool requireSpace();
  bool expect(char c);
  bool readName(std::string_view& out, const char** at = nullptr);
  void skipOccurrence();
};

// ---------------------------------------------------------------------------
// Tokens inside declarations

// Skips white space inside markup. There a parameter-entity reference (only
// allowed in external text) is replaced by its text with a space on each
// side, so both its start and its end count as white space.
bool DtdReader::Impl::skipMarkupSpace(bool* sawSpace) {
  bool saw = false;
  for (;;) {
    Frame& f = top();
    if (f.p == f.end) {
      if (f.inclusion != Inclusion::InMarkup) break;
      popFrame();
      saw = true;
      continue;
    }
    const auto b = static_cast<unsigned char>(*f.p);
    if (isSpace(b)) {
      ++f.p;
      saw = true;
      continue;
    }
    if (b != '%' || scanName(f.p + 1, f.end) == f.p + 1) break;  // a lone '%' is no reference
    if (!f.external) return fail(XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, f.p);
    if (!openParameterEntity(Inclusion::InMarkup)) return false;
    saw = true;
  }
  if (sawSpace) *sawSpace = saw;
  return true;
}

bool DtdReader::Impl::requireSpace() {
  bool saw = false;
  if (!skipMarkupSpace(&saw)) return false;
  return saw || unexpected();
}

bool DtdReader::Impl::expect(char c) {
  Frame& f = top();
  if (f.p == f.end || *f.p != c) return unexpected();
  ++f.p;
  return true;
}

// A Name in the top frame. Names and keywords never span entity boundaries.
bool DtdReader::Impl::readName(std::string_view& out, const char** at) {
  Frame& f = top();
  const char* nameEnd = scanName(f.p, f.end);
  if (nameEnd == f.p) return unexpected();
  out = std::string_view(f.p, static_cast<size_t>(nameEnd - f.p));
  if (at) *at = f.p;
  f.p = nameEnd;
  // Something must follow every name in a declaration.
  return !(inOutermost() && f.p == f.end) || unexpected();
}

void DtdReader::Impl::skipOccurrence() {
  Frame& f = top();
  if (f.p < f.end && (*f.p == '?' || *f.p == '*' || *f.p == '+')) ++f.p;
}

// A quoted literal of legal characters: on success *literal is its first
// character and the frame stands at its closing quote.
bool DtdReader::Impl::readQuotedChars(const char** literal) {
  Frame& f = top();
  if (f.p == f.end || (*f.p != '"' && *f.p != '\'')) return unexpected();
  const char quote = *f.p;
  *literal = ++f.p;
  while (f.p < f.end && *f.p != quote) {
    const int length = xmlCharLength(f.p, f.end);
    if (!length) return fail(XML_ERROR_INVALID_CHAR, f.p);
    f.p += length;
  }
  if (f.p == f.end) return unexpected();
  return true;
}

bool DtdReader::Impl::readSystemLiteral() {
  const char* literal;
  if (!readQuotedChars(&literal)) return false;
  Frame& f = top();
  systemId.clear();
  appendWithLineEnds(systemId, literal, f.p);
  ++f.p;
  return true;
}

// A public identifier, with its white space normalized to single spaces and
// trimmed, as it is compared.
bool DtdReader::Impl::readPublicIdLiteral() {
  Frame& f = top();
  if (f.p == f.end || (*f.p != '"' && *f.p != '\'')) return unexpected();
  const char quote = *f.p++;
  publicId.clear();
  bool pendingSpace = false;
  for (; f.p < f.end && *f.p != quote; ++f.p) {
    const auto b = static_cast<unsigned char>(*f.p);
    if (!hasClass(b, kPubidChar)) return unexpected();
    if (isSpace(b)) {
      pendingSpace = !publicId.empty();
      continue;
    }
    if (pendingSpace) publicId += ' ';
    pendingSpace = false;
    publicId += static_cast<char>(b);
  }
  if (f.p == f.end) return unexpected();
  ++f.p;
  return true;
}

// ExternalID, or for a notation (publicIdAlone) also PUBLIC with no system
// literal.
bool DtdReader::Impl::readExternalId(bool publicIdAlone, bool& hasPublicId, bool& hasSystemId) {
  std::string_view keyword;
  const char* keywordAt = nullptr;
  if (!readName(keyword, &keywordAt)) return false;
  hasPublicId = keyword == "PUBLIC";
  if (!hasPublicId && keyword != "SYSTEM") return fail(XML_ERROR_DTD_SYNTAX, keywordAt);
  if (!requireSpace()) return false;
  if (hasPublicId) {
    if (!readPublicIdLiteral()) return false;
    bool saw = false;
    if (!skipMarkupSpace(&saw)) return false;
    const Frame& f = top();
    const bool quoteFollows = f.p < f.end && (*f.p == '"' || *f.p == '\'');
    if (publicIdAlone && !quoteFollows) {
      hasSystemId = false;
      systemId.clear();
      return true;
    }
    if (!saw) return unexpected();
  }
  hasSystemId = true;
  return readSystemLiteral();
}

// ---------------------------------------------------------------------------
// Parameter entities

// Reads the reference "%name;" at the current position and pushes the
// entity's text as a new frame, unless it cannot be read: an undeclared
// entity or one the host does not load is skipped, and then later
// declarations are no longer processed (they might have been overridden).
bool DtdReader::Impl::openParameterEntity(Inclusion inclusion) {
  Frame& f = top();
  const char* reference = f.p;
  const char* nameEnd = nullptr;
  if (const char* wrong = malformedEntityRef(reference, f.end, &nameEnd)) {
    f.p = wrong;
    return unexpected();
  }
  f.p = nameEnd + 1;
  dtd.hasParameterEntityRefs = true;
  Resolution r =
      resolveEntity(dtd, host, ReferenceContext::Parameter,
                    std::string_view(reference + 1, static_cast<size_t>(nameEnd - reference - 1)),
                    positionOf(reference));
  if (r.error != XML_ERROR_NONE) return fail(r.error, reference);
  if (!r.entity.get()) {
    if (!dtd.standalone) dtd.processDeclarations = false;
    return true;
  }
  const Entity& entity = *r.entity.get();

  std::unique_ptr<std::string> ownedText;
  std::unique_ptr<std::string> ownedBase;
  const std::string* base = f.base;
  const std::string* text = &entity.text;
  if (!entity.isInternal) {
    ownedText = std::make_unique<std::string>();
    bool read = true;
    if (!host.dtdReadExternal(&entity, entity.systemId.c_str(),
                              cStringOrNull(entity.publicId, entity.hasPublicId), *ownedText,
                              read)) {
      return fail(dtd.budget.exceeded ? XML_ERROR_ENTITY_EXPANSION_LIMIT
                                      : XML_ERROR_EXTERNAL_ENTITY_HANDLING,
                  reference);
    }
    if (!read) {
      if (!dtd.standalone) dtd.processDeclarations = false;
      return true;
    }
    text = ownedText.get();
    if (const char* textBase = host.dtdExternalBase()) {
      ownedBase = std::make_unique<std::string>(textBase);
      base = ownedBase.get();
    }
  }

  Frame frame{text->data(),
              text->data() + text->size(),
              inclusion,
              f.external || !entity.isInternal,
              std::move(r.entity),
              positionOf(reference),
              inclusion == Inclusion::BetweenDeclarations ? openConditionals : f.conditionalBase,
              std::move(ownedText),
              std::move(ownedBase),
              base};
  frames.push_back(std::move(frame));
  return true;
}

// ---------------------------------------------------------------------------
// Between declarations

// Reads declarations, white space, parameter-entity references and
// conditional sections until the outermost text ends or, in the internal
// subset, up to its closing ']'.
bool DtdReader::Impl::readDeclarations() {
  for (;;) {
    Frame& f = top();
    if (f.p == f.end) {
      if (inOutermost()) {
        return inInternalSubset || openConditionals > 0 ? unexpected() : true;
      }
      // Declarations and sections must be complete within such an entity.
      if (f.inclusion == Inclusion::BetweenDeclarations && openConditionals != f.conditionalBase) {
        return unexpected();
      }
      popFrame();
      continue;
    }
    const char* outerStart = frames.front().p;
    const char* at = positionOf(f.p);
    const auto b = static_cast<unsigned char>(*f.p);
    if (isSpace(b)) {
      while (f.p < f.end && isSpace(static_cast<unsigned char>(*f.p))) ++f.p;
      reportDefault(outerStart, at);
    } else if (b == '%') {
      if (!openParameterEntity(Inclusion::BetweenDeclarations)) return false;
      reportDefault(outerStart, at);
    } else if (b == '<') {
      if (!readMarkup(outerStart, at)) return false;
    } else if (b == ']' && inInternalSubset && inOutermost()) {
      return true;
    } else if (b == ']' && openConditionals > f.conditionalBase && startsWith(f.p, f.end, "]]>")) {
      f.p += 3;
      --openConditionals;
      reportDefault(outerStart, at);
    } else {
      return unexpected();
    }
  }
}

bool DtdReader::Impl::readMarkup(const char* outerStart, const char* at) {
  Frame& f = top();
  if (startsWith(f.p, f.end, "<?")) return readProcessingInstruction(outerStart, at);
  if (!startsWith(f.p, f.end, "<!")) {
    ++f.p;
    return unexpected();
  }
  if (startsWith(f.p, f.end, "<!--")) return readComment(outerStart, at);
  f.p += 2;
  if (f.p < f.end && *f.p == '-') {
    ++f.p;
    return unexpected();
  }
  if (f.p < f.end && *f.p == '[') {
    if (!f.external) return unexpected();
    ++f.p;
    return readConditionalSection(outerStart, at);
  }
  std::string_view keyword;
  const char* keywordAt = nullptr;
  if (!readName(keyword, &keywordAt)) return false;
  if (keyword == "ENTITY") return readEntityDeclaration(outerStart, at);
  if (keyword == "NOTATION") return readNotationDeclaration(outerStart, at);
  bool ok;
  if (keyword == "ELEMENT") {
    ok = readElementDeclaration();
  } else if (keyword == "ATTLIST") {
    ok = readAttlistDeclaration();
  } else {
    return fail(XML_ERROR_DTD_SYNTAX, keywordAt);
  }
  if (ok) reportDefault(outerStart, at);
  return ok;
}

bool DtdReader::Impl::readComment(const char* outerStart, const char* at) {
  Frame& f = top();
  const char* data = f.p + 4;  // after "<!--"
  const char* p = data;
  for (;;) {
    if (f.end - p < 3) {
      f.p = f.end;
      return unexpected();
    }
    if (p[0] == '-' && p[1] == '-') {
      if (p[2] != '>') return fail(XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, p);
      break;
    }
    const int length = xmlCharLength(p, f.end);
    if (!length) return fail(XML_ERROR_INVALID_CHAR, p);
    p += length;
  }
  f.p = p + 3;
  value.clear();
  appendWithLineEnds(value, data, p);
  host.dtdComment(value.c_str(), markupSince(outerStart, at));
  return true;
}

bool DtdReader::Impl::readProcessingInstruction(const char* outerStart, const char* at) {
  Frame& f = top();
  const char* open = f.p;
  f.p += 2;
  std::string_view target;
  const char* targetAt = nullptr;
  if (!readName(target, &targetAt)) return false;
  if (target == "xml") return fail(XML_ERROR_MISPLACED_XML_DECL, open);
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
      (target[2] | 0x20) == 'l') {
    return fail(XML_ERROR_RESERVED_PI_TARGET, targetAt);
  }
  if (!checkNcName(target, targetAt)) return false;
  name.assign(target);
  const char* data = f.p;
  if (!startsWith(f.p, f.end, "?>")) {
    if (f.p == f.end || !isSpace(static_cast<unsigned char>(*f.p))) return unexpected();
    while (f.p < f.end && isSpace(static_cast<unsigned char>(*f.p))) ++f.p;
    data = f.p;
    while (!startsWith(f.p, f.end, "?>")) {
      if (f.p == f.end) return unexpected();
      const int length = xmlCharLength(f.p, f.end);
      if (!length) return fail(XML_ERROR_INVALID_CHAR, f.p);
      f.p += length;
    }
  }
  value.clear();
  appendWithLineEnds(value, data, f.p);
  f.p += 2;
  host.dtdProcessingInstruction(name.c_str(), value.c_str(), markupSince(outerStart, at));
  return true;
}

// After "<![": the keyword, possibly from a parameter entity, and '['.
bool DtdReader::Impl::readConditionalSection(const char* outerStart, const char* at) {
  if (!skipMarkupSpace()) return false;
  std::string_view keyword;
  const char* keywordAt = nullptr;
  if (!readName(keyword, &keywordAt)) return false;
  const bool include = keyword == "INCLUDE";
  if (!include && keyword != "IGNORE") return fail(XML_ERROR_DTD_SYNTAX, keywordAt);
  if (!skipMarkupSpace() || !expect('[')) return false;
  if (include) {
    ++openConditionals;
  } else if (!skipIgnoredSection()) {
    return false;
  }
  reportDefault(outerStart, at);
  return true;
}

// The contents of an IGNORE section through its "]]>": only nested sections
// count, but the text must still consist of characters.
bool DtdReader::Impl::skipIgnoredSection() {
  size_t depth = 1;
  for (;;) {
    Frame& f = top();
    if (f.p == f.end) {
      if (f.inclusion != Inclusion::InMarkup) return unexpected();
      popFrame();
      continue;
    }
    if (startsWith(f.p, f.end, "<![")) {
      f.p += 3;
      ++depth;
    } else if (startsWith(f.p, f.end, "]]>")) {
      f.p += 3;
      if (--depth == 0) return true;
    } else {
      const int length = xmlCharLength(f.p, f.end);
      if (!length) return fail(XML_ERROR_INVALID_CHAR, f.p);
      f.p += length;
    }
  }
}

// ---------------------------------------------------------------------------
// Element type declarations

bool DtdReader::Impl::readElementDeclaration() {
  std::string_view element;
  const char* elementAt = nullptr;
  if (!requireSpace() || !readName(element, &elementAt) || !checkQName(element, elementAt) ||
      !requireSpace()) {
    return false;
  }
  Frame& f = top();
  if (f.p < f.end && *f.p == '(') {
    if (!readContentModel()) return false;
  } else {
    std::string_view keyword;
    const char* keywordAt = nullptr;
    if (!readName(keyword, &keywordAt)) return false;
    if (keyword != "EMPTY" && keyword != "ANY") return fail(XML_ERROR_DTD_SYNTAX, keywordAt);
  }
  return skipMarkupSpace() && expect('>');
}

// Mixed content "(#PCDATA|a|b)*" or a children model of nested choice and
// sequence groups, from its '('. Open groups are kept in groupSeparators.
bool DtdReader::Impl::readContentModel() {
  ++top().p;
  if (!skipMarkupSpace()) return false;
  std::string_view particle;
  const char* particleAt = nullptr;
  if (top().p < top().end && *top().p == '#') {
    ++top().p;
    if (!readName(particle, &particleAt)) return false;
    if (particle != "PCDATA") return fail(XML_ERROR_DTD_SYNTAX, particleAt - 1);
    bool namesListed = false;
    for (;;) {
      if (!skipMarkupSpace()) return false;
      Frame& f = top();
      if (f.p < f.end && *f.p == ')') {
        ++f.p;
        if (namesListed) return expect('*');
        if (f.p < f.end && *f.p == '*') ++f.p;
        return true;
      }
      if (f.p == f.end || *f.p != '|') return unexpected();
      ++f.p;
      if (!skipMarkupSpace() || !readName(particle, &particleAt) ||
          !checkQName(particle, particleAt)) {
        return false;
      }
      namesListed = true;
    }
  }

  groupSeparators.assign(1, 0);
  for (;;) {
    // A content particle: a name or a group.
    if (!skipMarkupSpace()) return false;
    if (top().p < top().end && *top().p == '(') {
      ++top().p;
      groupSeparators.push_back(0);
      continue;
    }
    if (!readName(particle, &particleAt) || !checkQName(particle, particleAt)) return false;
    skipOccurrence();
    // Separators and group ends after it.
    for (;;) {
      if (!skipMarkupSpace()) return false;
      Frame& f = top();
      if (f.p == f.end) return unexpected();
      const char c = *f.p;
      if (c == '|' || c == ',') {
        char& separator = groupSeparators.back();
        if (separator != 0 && separator != c) return unexpected();  // '|' and ',' mixed
        separator = c;
        ++f.p;
        break;
      }
      if (c != ')') return unexpected();
      ++f.p;
      groupSeparators.pop_back();
      skipOccurrence();
      if (groupSeparators.empty()) return true;
    }
  }
}

// ---------------------------------------------------------------------------
// Attribute-list declarations

struct AttributeTypeName {
  std::string_view name;
  AttributeType type;
};

constexpr AttributeTypeName kAttributeTypes[] = {
    {"CDATA", AttributeType::Cdata},       {"ID", AttributeType::Id},
    {"IDREF", AttributeType::IdRef},       {"IDREFS", AttributeType::IdRefs},
    {"ENTITY", AttributeType::Entity},     {"ENTITIES", AttributeType::Entities},
    {"NMTOKEN", AttributeType::NmToken},   {"NMTOKENS", AttributeType::NmTokens},
    {"NOTATION", AttributeType::Notation},
};

bool DtdReader::Impl::readAttlistDeclaration() {
  std::string_view element;
  const char* elementAt = nullptr;
  if (!requireSpace() || !readName(element, &elementAt) || !checkQName(element, elementAt)) {
    return false;
  }
  elementName.assign(element);
  for (;;) {
    bool saw = false;
    if (!skipMarkupSpace(&saw)) return false;
    if (top().p < top().end && *top().p == '>') {
      ++top().p;
      return true;
    }
    if (!saw) return unexpected();
    std::string_view attribute;
    const char* attributeAt = nullptr;
    if (!readName(attribute, &attributeAt) || !checkQName(attribute, attributeAt)) return false;
    name.assign(attribute);
    if (!requireSpace()) return false;

    AttributeType type = AttributeType::Enumeration;
    if (top().p < top().end && *top().p == '(') {
      if (!readEnumeration(false)) return false;
    } else {
      std::string_view keyword;
      const char* keywordAt = nullptr;
      if (!readName(keyword, &keywordAt)) return false;
      const AttributeTypeName* known = nullptr;
      for (const AttributeTypeName& t : kAttributeTypes) {
        if (t.name == keyword) known = &t;
      }
      if (!known) return fail(XML_ERROR_DTD_SYNTAX, keywordAt);
      type = known->type;
      if (type == AttributeType::Notation && (!requireSpace() || !readEnumeration(true))) {
        return false;
      }
    }
    if (!requireSpace()) return false;

    DefaultKind kind = DefaultKind::Value;
    Frame& f = top();
    if (f.p < f.end && *f.p == '#') {
      ++f.p;
      std::string_view keyword;
      const char* keywordAt = nullptr;
      if (!readName(keyword, &keywordAt)) return false;
      if (keyword == "REQUIRED") {
        kind = DefaultKind::Required;
      } else if (keyword == "IMPLIED") {
        kind = DefaultKind::Implied;
      } else if (keyword == "FIXED") {
        kind = DefaultKind::Fixed;
        if (!requireSpace()) return false;
      } else {
        return fail(XML_ERROR_DTD_SYNTAX, keywordAt - 1);
      }
    }
    value.clear();
    if ((kind == DefaultKind::Value || kind == DefaultKind::Fixed) &&
        !readAttributeDefault(type == AttributeType::Cdata)) {
      return false;
    }
    if (dtd.processDeclarations) {
      dtd.attributeListToDeclare(elementName).add({name, type, kind, value});
    }
  }
}

int ElementAttributes::indexedIndexOf(std::string_view name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? -1 : static_cast<int>(it->second);
}

void ElementAttributes::add(AttributeDef def) {
  if (indexOf(def.name) >= 0) return;
  const auto index = static_cast<uint32_t>(attributes_.size());
  const bool defaulted = def.hasDefault();
  if (defaulted) {
    defaulted_.push_back(index);
    if (!isPlainAttributeName(def.name)) defaultNamesPlain_ = false;
  }
  if (def.type == AttributeType::Id) {
    ids_.push_back(index);
    if (defaulted && firstDefaultedId_ == kNoDefaultedId) {
      firstDefaultedId_ = index;
      firstDefaultedIdPosition_ = static_cast<uint32_t>(defaulted_.size() - 1);
    }
  }
  nameWords_.push_back(def.name.size() <= name_words::kWordBytes
                           ? name_words::wordOf(def.name.data(), def.name.data() + def.name.size())
                           : 0);
  const AttributeDef* const storage = attributes_.data();
  attributes_.push_back(std::move(def));
  // The pairs point into the declarations: when those have moved, they are
  // made anew, which the doubling of the storage keeps linear.
  if (attributes_.data() != storage) {
    defaultPairs_.clear();
    for (const uint32_t d : defaulted_) {
      defaultPairs_.push_back(attributes_[d].name.c_str());
      defaultPairs_.push_back(attributes_[d].value.c_str());
    }
  } else if (defaulted) {
    defaultPairs_.push_back(attributes_.back().name.c_str());
    defaultPairs_.push_back(attributes_.back().value.c_str());
  }
  if (attributes_.size() == kIndexFrom + 1) {
    for (size_t i = 0; i < attributes_.size(); ++i) {
      byName_.emplace(attributes_[i].name, static_cast<uint32_t>(i));
    }
  } else if (attributes_.size() > kIndexFrom) {
    byName_.emplace(attributes_.back().name, static_cast<uint32_t>(attributes_.size() - 1));
  }
}

// "(a|b|c)" of Nmtokens, or of notation names after NOTATION.
bool DtdReader::Impl::readEnumeration(bool notationNames) {
  if (!expect('(')) return false;
  for (;;) {
    if (!skipMarkupSpace()) return false;
    Frame& f = top();
    const char* tokenAt = f.p;
    const char* tokenEnd = notationNames ? scanName(f.p, f.end) : scanNmtoken(f.p, f.end);
    if (tokenEnd == tokenAt) return unexpected();
    f.p = tokenEnd;
    if (notationNames &&
        !checkNcName(std::string_view(tokenAt, static_cast<size_t>(tokenEnd - tokenAt)), tokenAt)) {
      return false;
    }
    if (!skipMarkupSpace()) return false;
    Frame& g = top();
    if (g.p < g.end && *g.p == ')') {
      ++g.p;
      return true;
    }
    if (g.p == g.end || *g.p != '|') return unexpected();
    ++g.p;
  }
}

// A default value literal, normalized into `value` with its references
// expanded.
bool DtdReader::Impl::readAttributeDefault(bool cdata) {
  const char* literal;
  if (!readQuotedChars(&literal)) return false;
  Frame& f = top();
  const char* literalEnd = f.p++;
  // References in the external subset or in entity text are exempt from
  // Entity Declared.
  const AttributeValueContext context{cdata, inOutermost() && !f.external
                                                 ? ReferenceContext::AttributeValue
                                                 : ReferenceContext::ExternalDefault};
  const char* culprit = literal;
  const XML_Error error =
      normalizeAttributeValue(dtd, host, context, literal, literalEnd, value, &culprit);
  if (error == XML_ERROR_NONE) return true;
  return fail(error, culprit);
}

// ---------------------------------------------------------------------------
// Entity declarations

bool DtdReader::Impl::readEntityDeclaration(const char* outerStart, const char* at) {
  const bool declaredInExternal = top().external || !inOutermost();
  const std::string* textBase = top().base;
  if (!requireSpace()) return false;
  bool isParameter = false;
  if (top().p < top().end && *top().p == '%') {
    ++top().p;
    isParameter = true;
    if (!requireSpace()) return false;
  }
  std::string_view entityName;
  const char* nameAt = nullptr;
  if (!readName(entityName, &nameAt) || !checkNcName(entityName, nameAt)) return false;
  name.assign(entityName);
  if (!requireSpace()) return false;

  // The parts first; an entity is made in its table, from them, only once
  // its declaration has been read whole.
  bool isInternal = false;
  bool hasPublicId = false;
  std::string text;  // of an internal entity; else the system identifier
  std::string publicIdRead;
  std::string notation;
  const Frame& f = top();
  if (f.p < f.end && (*f.p == '"' || *f.p == '\'')) {
    if (!readEntityValue()) return false;
    isInternal = true;
    text = std::move(value);
  } else {
    bool hasSystemId = false;
    if (!readExternalId(false, hasPublicId, hasSystemId)) return false;
    text = systemId;
    if (hasPublicId) publicIdRead = publicId;
    bool saw = false;
    if (!skipMarkupSpace(&saw)) return false;
    const Frame& g = top();
    if (saw && g.p < g.end && *g.p != '>') {
      if (isParameter) return unexpected();  // parameter entities are never unparsed
      std::string_view keyword;
      const char* keywordAt = nullptr;
      if (!readName(keyword, &keywordAt)) return false;
      if (keyword != "NDATA") return fail(XML_ERROR_DTD_SYNTAX, keywordAt);
      std::string_view notationName;
      const char* notationAt = nullptr;
      if (!requireSpace() || !readName(notationName, &notationAt) ||
          !checkNcName(notationName, notationAt)) {
        return false;
      }
      notation.assign(notationName);
    }
  }
  if (!skipMarkupSpace() || !expect('>')) return false;

  const bool predefined = !isParameter && predefinedEntityChar(name) != 0;
  auto& table = isParameter ? dtd.parameterEntities : dtd.generalEntities;
  // The first declaration binds; predefined entities keep their meaning and
  // are never stored, which the resolver relies on.
  if (!dtd.processDeclarations || predefined || table.find(name)) {
    reportDefault(outerStart, at);
    return true;
  }
  Entity& entity = table.add(name);
  entity.name = name;
  entity.isParameter = isParameter;
  entity.declaredInExternal = declaredInExternal;
  if (isInternal) {
    entity.isInternal = true;
    entity.text = std::move(text);
    entity.textIsCharacterData = isCharacterData(entity.text);
    entity.textIsAttributeData = isAttributeData(entity.text);
  } else {
    entity.systemId = std::move(text);
    entity.hasPublicId = hasPublicId;
    entity.publicId = std::move(publicIdRead);
    entity.notation = std::move(notation);
  }
  if (textBase) {
    entity.base = *textBase;
    entity.hasBase = true;
  } else if (const char* base = host.dtdBase()) {
    entity.base = base;
    entity.hasBase = true;
  }
  // Its reference "&name;" fits in a word when the name leaves room for
  // the '&' and the ';'.
  if (!isParameter && name.size() + 2 <= ShortReference::kMaxLength) {
    char reference[ShortReference::kMaxLength] = {'&'};
    std::memcpy(reference + 1, name.data(), name.size());
    reference[name.size() + 1] = ';';
    dtd.generalEntityReferences.add(name_words::wordOf(reference, reference + name.size() + 2),
                                    entity);
  }
  host.dtdEntityDecl(entity, markupSince(outerStart, at));
  return true;
}

// An entity value literal into `value`: character references expanded,
// parameter-entity references replaced by their text (only in external
// text), general entity references kept as written.
bool DtdReader::Impl::readEntityValue() {
  value.clear();
  const char quote = *top().p++;
  const size_t literalDepth = frames.size();
  // Sized at once to the literal's extent in this text (the whole value,
  // unless parameter entities add to it), a long value is held once rather
  // than in a buffer that doubled its way up.
  if (const void* close = std::memchr(top().p, quote, static_cast<size_t>(top().end - top().p))) {
    value.reserve(static_cast<size_t>(static_cast<const char*>(close) - top().p));
  }
  for (;;) {
    Frame& f = top();
    const char* p = f.p;
    // Up to a reference, a quote, a control or line end, or a byte >= 0x80
    // (and '<', which takes the way of other characters).
    while (p < f.end) {
      const auto b = static_cast<unsigned char>(*p);
      if (b >= 0x80 || hasClass(b, kAttSpecial) || b == '%') break;
      ++p;
    }
    value.append(f.p, p);
    f.p = p;
    if (p == f.end) {
      if (frames.size() == literalDepth) return unexpected();
      popFrame();
      continue;
    }
    const char c = *p;
    if (c == quote && frames.size() == literalDepth) {
      ++f.p;
      return true;
    }
    if (c == '&') {
      if (!readReferenceInEntityValue()) return false;
    } else if (c == '%') {
      if (scanName(p + 1, f.end) == p + 1) return fail(XML_ERROR_DTD_SYNTAX, p);
      if (!f.external) return fail(XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, p);
      if (!openParameterEntity(Inclusion::InLiteral)) return false;
    } else if (c == '\r') {
      value += '\n';
      ++f.p;
      if (f.p < f.end && *f.p == '\n') ++f.p;
    } else {
      const int length = xmlCharLength(p, f.end);
      if (!length) return fail(XML_ERROR_INVALID_CHAR, p);
      value.append(p, static_cast<size_t>(length));
      f.p += length;
    }
  }
}

bool DtdReader::Impl::readReferenceInEntityValue() {
  Frame& f = top();
  const char* reference = f.p;
  if (reference + 1 < f.end && reference[1] == '#') {
    const CharRef ref = parseCharRef(reference + 2, f.end);
    if (!ref.wellFormed) {
      f.p = ref.next;
      return unexpected();
    }
    if (!isXmlChar(ref.codePoint)) return fail(XML_ERROR_BAD_CHAR_REF, reference);
    appendUtf8(value, ref.codePoint);
    f.p = ref.next;
    return true;
  }
  const char* nameEnd = nullptr;
  if (const char* wrong = malformedEntityRef(reference, f.end, &nameEnd)) {
    f.p = wrong;
    return unexpected();
  }
  f.p = nameEnd + 1;
  value.append(reference, f.p);  // expanded where the entity is used
  return true;
}

// ---------------------------------------------------------------------------
// Notation declarations

bool DtdReader::Impl::readNotationDeclaration(const char* outerStart, const char* at) {
  std::string_view notationName;
  const char* nameAt = nullptr;
  if (!requireSpace() || !readName(notationName, &nameAt) || !checkNcName(notationName, nameAt)) {
    return false;
  }
  name.assign(notationName);
  bool hasPublicId = false;
  bool hasSystemId = false;
  if (!requireSpace() || !readExternalId(true, hasPublicId, hasSystemId) || !skipMarkupSpace() ||
      !expect('>')) {
    return false;
  }
  host.dtdNotationDecl(name.c_str(), cStringOrNull(systemId, hasSystemId),
                       cStringOrNull(publicId, hasPublicId), markupSince(outerStart, at));
  return true;
}

// ---------------------------------------------------------------------------
// The document type declaration

bool DtdReader::Impl::readDoctype(const char* begin, const char* end) {
  start(begin, end, false);
  // Only the outermost frame is read here (parameter entities are not
  // recognized outside the subset, and the subset ends in the outermost text).
  const char*& p = frames.front().p;
  if (!startsWith(begin, end, "<!DOCTYPE")) return fail(XML_ERROR_DTD_SYNTAX, begin);
  p += 9;
  std::string_view doctypeName;
  const char* nameAt = nullptr;
  if (!requireSpace() || !readName(doctypeName, &nameAt) || !checkQName(doctypeName, nameAt)) {
    return false;
  }
  const std::string rootName(doctypeName);
  bool saw = false;
  if (!skipMarkupSpace(&saw)) return false;
  bool hasPublicId = false;
  bool hasSystemId = false;
  const char* externalIdAt = p;
  if (saw && p < end && *p != '[' && *p != '>') {
    if (!readExternalId(false, hasPublicId, hasSystemId) || !skipMarkupSpace()) return false;
  }
  const std::string doctypeSystemId = systemId;
  const std::string doctypePublicId = publicId;
  if (p == end || (*p != '[' && *p != '>')) return unexpected();
  const bool hasInternalSubset = *p++ == '[';

  dtd.hasDoctype = true;
  dtd.hasExternalSubset = hasSystemId;
  host.dtdStartDoctype(rootName.c_str(), cStringOrNull(doctypeSystemId, hasSystemId),
                       cStringOrNull(doctypePublicId, hasPublicId), hasInternalSubset,
                       Markup{begin, p, begin});

  Markup endMarkup{nullptr, nullptr, p - 1};  // without a subset, the start took the '>'
  if (hasInternalSubset) {
    inInternalSubset = true;
    const bool ok = readDeclarations();
    inInternalSubset = false;
    if (!ok) return false;
    const char*& q = frames.front().p;
    const char* close = q++;  // ']'
    while (q < end && isSpace(static_cast<unsigned char>(*q))) ++q;
    if (!expect('>')) return false;
    endMarkup = Markup{close, q, close};
  }
  const char* declarationEnd = frames.front().p;
  if (declarationEnd != end) return fail(XML_ERROR_DTD_SYNTAX, declarationEnd);

  if (hasSystemId) {
    std::string unused;
    bool read = true;
    if (!host.dtdReadExternal(nullptr, doctypeSystemId.c_str(),
                              cStringOrNull(doctypePublicId, hasPublicId), unused, read)) {
      return fail(XML_ERROR_EXTERNAL_ENTITY_HANDLING, externalIdAt);
    }
    if (!read && !dtd.standalone) dtd.processDeclarations = false;
  }
  if ((dtd.hasExternalSubset || dtd.hasParameterEntityRefs) && !dtd.standalone &&
      !host.dtdNotStandalone()) {
    return fail(XML_ERROR_NOT_STANDALONE, declarationEnd - 1);
  }
  host.dtdEndDoctype(endMarkup);
  return true;
}

// ---------------------------------------------------------------------------

DtdReader::DtdReader(Dtd& dtd, DtdHost& host, DtdOptions options)
    : impl_(std::make_unique<Impl>(dtd, host, options)) {}

DtdReader::~DtdReader() = default;

bool DtdReader::readDoctype(const char* begin, const char* end) {
  const bool ok = impl_->readDoctype(begin, end);
  impl_->unwind();
  return ok;
}

bool DtdReader::readExternalSubset(const char* begin, const char* end) {
  impl_->start(begin, end, true);
  const bool ok = impl_->readDeclarations();
  impl_->unwind();
  return ok;
}

// ---------------------------------------------------------------------------
// Finding the end of a document type declaration

namespace {

// After the character at p, or null when it is cut off by end.
const char* afterChar(const char* p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  const ptrdiff_t length = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return end - p >= length ? p + length : nullptr;
}

// After the first occurrence of `token` in [p, end), or null.
const char* after(const char* p, const char* end, std::string_view token) {
  const std::string_view text(p, static_cast<size_t>(end - p));
  const size_t found = text.find(token);
  return found == std::string_view::npos ? nullptr : p + found + token.size();
}

}  // namespace

const char* findDoctypeEnd(const char* begin, const char* end, DoctypeScan& scan) {
  using Phase = DoctypeScan::Phase;
  using Item = DoctypeScan::Item;
  constexpr size_t kOpenLength = 9;  // "<!DOCTYPE"
  if (static_cast<size_t>(end - begin) < kOpenLength) return nullptr;
  const char* p = begin + std::max(scan.offset, kOpenLength);
  // Out of input: remember where to go on.
  const auto suspend = [&scan, begin](const char* at) -> const char* {
    scan.offset = static_cast<size_t>(at - begin);
    return nullptr;
  };
  for (;;) {
    // Inside a literal, comment, processing instruction or declaration.
    switch (scan.item) {
      case Item::Literal: {
        const void* quote = std::memchr(p, scan.quote, static_cast<size_t>(end - p));
        if (!quote) return suspend(end);
        p = static_cast<const char*>(quote) + 1;
        scan.item = scan.phase == Phase::Head ? Item::None : Item::Declaration;
        continue;
      }
      case Item::Comment:
      case Item::ProcessingInstruction: {
        const std::string_view close = scan.item == Item::Comment ? "-->" : "?>";
        const char* found = after(p, end, close);
        // A close cut off by the end may complete with the next input.
        if (!found) return suspend(std::max(p, end - (close.size() - 1)));
        p = found;
        scan.item = Item::None;
        continue;
      }
      case Item::Declaration:
        while (p < end && *p != '>' && *p != '"' && *p != '\'') ++p;
        if (p == end) return suspend(end);
        if (*p == '>') {
          scan.item = Item::None;
        } else {
          scan.item = Item::Literal;
          scan.quote = *p;
        }
        ++p;
        continue;
      case Item::None:
        break;
    }
    if (p == end) return suspend(p);
    const auto b = static_cast<unsigned char>(*p);
    if (scan.phase == Phase::Head) {
      // The name and external identifier, up to '[' or '>'.
      if (b == '>') return p + 1;
      if (b == '[') scan.phase = Phase::Subset;
      if (b == '"' || b == '\'') {
        scan.item = Item::Literal;
        scan.quote = static_cast<char>(b);
      }
      ++p;
    } else if (isSpace(b)) {
      ++p;
    } else if (scan.phase == Phase::AfterSubset) {
      // The '>', or the character that is wrong there.
      const char* next = afterChar(p, end);
      return next ? next : suspend(p);
    } else if (b == '<') {
      if (end - p < 2) return suspend(p);
      if (p[1] == '?') {
        scan.item = Item::ProcessingInstruction;
        p += 2;
      } else if (p[1] != '!') {
        const char* next = afterChar(p + 1, end);
        return next ? next : suspend(p);
      } else if (end - p < 4) {
        return suspend(p);  // too short to tell a comment from a declaration
      } else if (p[2] == '-' && p[3] == '-') {
        scan.item = Item::Comment;
        p += 4;
      } else {
        scan.item = Item::Declaration;
        p += 2;
      }
    } else if (b == '%') {
      const char* nameEnd = scanName(p + 1, end);
      if (nameEnd == end) return suspend(p);
      if (*nameEnd != ';') {
        const char* next = afterChar(nameEnd, end);
        return next ? next : suspend(p);
      }
      p = nameEnd + 1;
    } else if (b == ']') {
      scan.phase = Phase::AfterSubset;
      ++p;
    } else {
      const char* next = afterChar(p, end);
      return next ? next : suspend(p);
    }
  }
}

}  // namespace ostrel
