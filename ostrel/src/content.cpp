// The document state machine: XML and text declarations, the prolog and
// epilog, character data, CDATA sections, comments, processing
// instructions, the hand-over of the document type declaration, and
// references, over the input window and the replacement text of internal
// entities. Tags are in tags.cpp.
//
// Every step either consumes one whole token (or a piece of text) or returns
// NeedMore without having reported anything, so that the token is read again
// when more input has arrived; this is what makes every split of the input
// give the same events.

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "chars.h"
#include "parser.h"
#include "reference.h"
#include "scan.h"

namespace ostrel {

namespace {

constexpr std::string_view kXmlDeclOpen = "<?xml";
constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kDoctypeOpen = "<!DOCTYPE";
constexpr unsigned char kFirstLetter = 'A';

bool startsWith(const char* p, const char* end, std::string_view s) {
  return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// True when [p, end) is a proper prefix of s: more input could complete it.
bool couldBecome(const char* p, const char* end, std::string_view s) {
  const auto n = static_cast<size_t>(end - p);
  return n < s.size() && std::memcmp(p, s.data(), n) == 0;
}

// How many leading bytes of [p, end) agree with s.
size_t matchLength(const char* p, const char* end, std::string_view s) {
  size_t n = 0;
  while (n < s.size() && p + n < end && p[n] == s[n]) ++n;
  return n;
}

// A reference to a predefined entity, "&name;", as the word of the 8 bytes
// from its '&' on, the bytes past it masked off.
struct PredefinedReference {
  uint64_t bytes = 0;
  uint64_t mask = 0;
  char replacement = 0;
  uint8_t length = 0;
};

constexpr std::array<PredefinedReference, std::size(kPredefinedEntities)>
makePredefinedReferences() {
  std::array<PredefinedReference, std::size(kPredefinedEntities)> all{};
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string_view name = kPredefinedEntities[i].name;
    PredefinedReference& r = all[i];
    r.replacement = kPredefinedEntities[i].replacement;
    r.length = static_cast<uint8_t>(name.size() + 2);
    for (size_t at = 0; at < r.length; ++at) {
      const char ch = at == 0 ? '&' : at == r.length - 1u ? ';' : name[at - 1];
      // The place of byte `at` in a word loaded from memory.
      const size_t shift = 8 * (std::endian::native == std::endian::little ? at : 7 - at);
      r.bytes |= uint64_t{static_cast<unsigned char>(ch)} << shift;
      r.mask |= uint64_t{0xFF} << shift;
    }
  }
  return all;
}

constexpr auto kPredefinedReferences = makePredefinedReferences();

// The predefined entity whose reference begins at amp, with 8 bytes to read
// there: all five are compared without a branch, which the mix of them in
// text would mispredict. Its replacement, or 0.
struct PredefinedMatch {
  char replacement;
  uint8_t length;
};
PredefinedMatch matchPredefinedReference(const char* amp) {
  uint64_t word;
  std::memcpy(&word, amp, sizeof word);
  PredefinedMatch match{0, 0};
  for (const PredefinedReference& r : kPredefinedReferences) {
    const bool hit = (word & r.mask) == r.bytes;
    match.replacement = static_cast<char>(match.replacement | (hit ? r.replacement : 0));
    match.length = static_cast<uint8_t>(match.length | (hit ? r.length : 0));
  }
  return match;
}

// The tag after the white space between the tags of an indented document
// from p on, or null when no tag follows it. The usual white space, a line
// end's spaces, is counted in one word. Only what that does not settle,
// tabs, line ends and long runs, takes the vector scan, out of line: its
// constants would otherwise stay in registers over the content loop and be
// loaded again after every handler call there.
[[gnu::noinline]] const char* tagAfterIndentationOutOfLine(const char* p, const char* end) {
  const char* const q = skipIndentation(p, end);
  return q != end && *q == '<' ? q : nullptr;
}

const char* tagAfterIndentation(const char* p, const char* end) {
  constexpr uint64_t kSpaces = 0x2020202020202020;
  uint64_t word;
  if (end - p < static_cast<ptrdiff_t>(sizeof word)) return tagAfterIndentationOutOfLine(p, end);
  std::memcpy(&word, p, sizeof word);
  const uint64_t others = word ^ kSpaces;
  if (others == 0) return tagAfterIndentationOutOfLine(p + sizeof word, end);
  // Unsigned, which takes no sign extension to add to p.
  const auto spaceBits =
      static_cast<unsigned>(std::endian::native == std::endian::little ? std::countr_zero(others)
                                                                       : std::countl_zero(others));
  const char* const q = p + spaceBits / CHAR_BIT;
  return *q == '<' ? q : tagAfterIndentationOutOfLine(q, end);
}

bool isReservedTarget(std::string_view t) {
  return t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l';
}

// The error for bytes that do not decode to a character; none for Ok.
XML_Error utf8Error(Utf8Status status) {
  switch (status) {
    case Utf8Status::Ok:
      break;
    case Utf8Status::Incomplete:
      return XML_ERROR_PARTIAL_CHAR;
    case Utf8Status::Invalid:
      return XML_ERROR_INVALID_BYTES;
  }
  return XML_ERROR_NONE;
}

// The error for a decoded character that is no legal character; none when
// it is one.
XML_Error charError(const Utf8Char& u) {
  if (u.status != Utf8Status::Ok) return utf8Error(u.status);
  return isXmlChar(u.codePoint) ? XML_ERROR_NONE : XML_ERROR_INVALID_CHAR;
}

}  // namespace

bool Parser::parseTokens(Cursor& window) {
  if (skipping_ != SkippedMarkup::None) {
    const Step s = skipping_ == SkippedMarkup::Comment
                       ? commentFrom(window, window.p, window.p)
                       : instructionDataFrom(window, window.p, {}, window.p, window.p);
    if (s == Step::Error) return false;
    if (s == Step::NeedMore) return true;
  }
  for (;;) {
    // A text declaration may have named another encoding for the rest.
    if (encodingSwitch_) return true;
    if (phase_ == Phase::Content && frames_.empty() && !inCdata_) {
      const Step s = tagsAndText(window);
      if (s == Step::Error) return false;
      if (s == Step::NeedMore) return true;
    }
    Cursor& c = frames_.empty() ? window : frames_.back().cursor;
    if (c.p == c.end) {
      if (frames_.empty()) return true;
      if (!finishFrame()) return false;
      continue;
    }
    // step may push a frame, which invalidates c.
    const Step s = step(c);
    if (s == Step::Ok) continue;
    if (s == Step::Error) return false;
    if (!frames_.empty()) return fail(XML_ERROR_ENTITY_NOT_BALANCED, nullptr);
    return true;
  }
}

// The usual references of content, taken in the content loop: a character
// reference, or one of the five predefined entities (which no declaration
// changes and the budget does not charge), delivered as reference() delivers
// them. False, with nothing done, for anything else, which reference() reads:
// other entities, errors, and a reference that the window cuts short.
// Those that fit in a word are remembered by their bytes once read, and
// looked up when they come again. A reference to a declared entity that
// fits in a word is found by it, for the loop to read.
// Inlined into the content loop, its one caller, where it costs no call.
[[gnu::always_inline]] inline Parser::QuickReference Parser::quickReference(Cursor& c) {
  const char* const amp = c.p;
  char text[4];
  size_t length = 1;
  const char* after;
  // A short reference read before is looked up, the others read below.
  ShortReference shortReference;
  if (c.end - amp >= ShortReference::kMaxLength) {
    shortReference = shortReferenceAt(amp);
    if (const ReferenceCache::Replacement* r = references_.find(shortReference.word)) {
      after = amp + shortReference.length;
      if (tooLarge(amp, after)) return {};
      std::memcpy(text, r->text.data(), sizeof text);
      c.p = after;
      deliverDocumentText(text, r->length, amp, after);
      return {true};
    }
    // The predefined entities are never declared.
    if (Entity* entity = dtd_->generalEntityReferences.find(shortReference.word)) {
      return {false, entity, shortReference.length};
    }
  }
  if (c.end - amp >= 2 && amp[1] == '#') {
    const CharRef ref = parseCharRef(amp + 2, c.end);
    if (!ref.wellFormed || !isXmlChar(ref.codePoint)) return {};
    length = static_cast<size_t>(encodeUtf8(ref.codePoint, text));
    after = ref.next;
  } else {
    if (c.end - amp < 8) return {};
    const PredefinedMatch match = matchPredefinedReference(amp);
    if (match.replacement == 0) return {};
    text[0] = match.replacement;
    after = amp + match.length;
  }
  if (tooLarge(amp, after)) return {};
  if (after - amp == shortReference.length) {
    references_.remember(shortReference.word, text, length);
  }
  c.p = after;
  deliverDocumentText(text, length, amp, after);
  return {true};
}

// The hot loop: tags and the text between them in the content of the
// document entity, outside entity text and CDATA sections, and the
// references there. Ok at the end of the window, at the start of an entity's
// text, and before anything that step reads (other markup, whatever follows
// the root element). Built once for each mode, like the start tag.
template <bool namespaceMode>
Parser::Step Parser::tagsAndTextIn(Cursor& c) {
  TextStops textStops(c.end);
  while (c.p != c.end) {
    const char* p = c.p;
    if (*p == '&') {
      const QuickReference quick = quickReference(c);
      if (quick.taken) continue;
      // Any other reference is read here too; the loop leaves the text of an
      // entity that opens a frame to the general path.
      const Step s =
          quick.declared ? declaredReference(c, *quick.declared, p + quick.length) : reference(c);
      if (s != Step::Ok) return s;
      if (inEntity()) return Step::Ok;
      continue;
    }
    if (*p != '<') {
      // Plain text up to markup, the usual case, is delivered here; other
      // text goes on the long way from where this scan stopped. Text that
      // starts with a non-ASCII character, in another script, is checked in
      // bulk up to its first special byte.
      const char* const special =
          static_cast<unsigned char>(*p) < 0x80 ? textStops.find(p) : skipCheckedText(p, c.end);
      if (special == c.end || (*special != '<' && *special != '&')) {
        if (const Step s = textRun(c, false, special); s != Step::Ok) return s;
        continue;
      }
      deliverDocumentText(p, static_cast<size_t>(special - p), p, special);
      c.p = special;
      if (*special == '&') continue;
      p = special;
    }
    // Tags, and the white space between them, the text of an indented
    // document (CRs take the long way), from one tag straight to the next.
    for (;;) {
      if (c.end - p < 2) return Step::Ok;
      // The bytes that make '<' something other than a start tag are all
      // below the letters: the usual name start is told by one comparison.
      const auto next = static_cast<unsigned char>(p[1]);
      if (next < kFirstLetter && (next == '/' || next == '!' || next == '?')) {
        if (next != '/') return Step::Ok;
        // The usual end tag takes no call.
        if (!quickEndTag<namespaceMode>(c)) {
          if (const Step s = endTag(c); s != Step::Ok) return s;
        }
      } else if (const Step s = startTagInMode<namespaceMode>(c); s != Step::Ok) {
        return s;
      }
      if (phase_ != Phase::Content) return Step::Ok;
      if (c.p == c.end || !isIndentation(*c.p)) break;
      const char* q = tagAfterIndentation(c.p + 1, c.end);
      if (!q) break;
      deliverDocumentText(c.p, static_cast<size_t>(q - c.p), c.p, q);
      c.p = q;
      p = q;
    }
  }
  return Step::Ok;
}

template Parser::Step Parser::tagsAndTextIn<false>(Cursor& c);
template Parser::Step Parser::tagsAndTextIn<true>(Cursor& c);

Parser::Step Parser::step(Cursor& c) {
  switch (phase_) {
    case Phase::Start:
      return xmlDeclaration(c);
    case Phase::Content:
      if (inCdata_) return textRun(c, true, c.p);
      if (*c.p == '<') return markup(c);
      if (*c.p == '&') return reference(c);
      return textRun(c, false, c.p);
    case Phase::Prolog:
    case Phase::Epilog:
      if (*c.p == '<') return markup(c);
      return prologSpace(c);
    case Phase::Capture:
      // The rest of the text is collected and read at the end of the input.
      c.p = c.end;
      return Step::Ok;
  }
  return Step::Ok;
}

bool Parser::finishFrame() {
  EntityFrame& f = frames_.back();
  if (elements_.size() != f.depthAtStart || inCdata_) {
    return fail(XML_ERROR_ENTITY_NOT_BALANCED, nullptr);
  }
  frames_.pop_back();
  return true;
}

bool Parser::finishInput(const char* end) {
  switch (phase_) {
    case Phase::Start:
      if (kind_ == EntityKind::Document) return fail(XML_ERROR_NO_ELEMENTS, end);
      return true;
    case Phase::Prolog:
      return fail(XML_ERROR_NO_ELEMENTS, end);
    case Phase::Content:
      if (inCdata_) return fail(XML_ERROR_UNCLOSED_CDATA_SECTION, end);
      if (!elements_.empty()) return fail(XML_ERROR_UNCLOSED_ELEMENT, end);
      return true;
    case Phase::Epilog:
      return true;
    case Phase::Capture:
      return captureDtdText(captureBegin_, end);
  }
  return true;
}

// --- Events -------------------------------------------------------------

void Parser::reportDefault(const char* begin, const char* end) {
  if (!handlers.defaultHandler || inEntity()) return;
  // Position queries in the handler describe the piece.
  beginEvent({begin, end, begin});
  passToDefault(begin, end);
  endEvent();
}

// Hands [begin, end) to the default handler, in pieces of at most INT_MAX bytes.
void Parser::passToDefault(const char* begin, const char* end) {
  while (begin < end) {
    const size_t n = std::min<size_t>(static_cast<size_t>(end - begin), INT_MAX);
    handlers.defaultHandler(handlerArg(), begin, static_cast<int>(n));
    begin += n;
  }
}

// Every read of an external entity goes through here, so that the budget
// sees it: the entity parser that the handler creates learns whether the
// entity was read before, and reading it again also costs a fixed amount.
int Parser::callExternalEntityRef(const Markup& m, const char* context, const char* base,
                                  const char* systemId, const char* publicId) {
  ExpansionBudget& budget = dtd_->budget;
  nextReadRepeats_ = budget.noteExternalRead(base ? base : "", systemId);
  if (nextReadRepeats_ && !budget.charge(ExpansionBudget::kRepeatedReadCost)) {
    nextReadRepeats_ = false;
    return 0;
  }
  beginEvent(m);
  const int accepted = handlers.externalEntityRef(self(), context, base, systemId, publicId);
  endEvent();
  nextReadRepeats_ = false;
  return accepted;
}

void Parser::deliverTextSlow(const char* s, size_t len, const char* rawBegin, const char* rawEnd) {
  if (len == 0) return;
  if (!handlers.characterData) {
    reportDefault(rawBegin, rawEnd);
    return;
  }
  callCharacterData(markupOf(rawBegin, rawEnd), s, len);
}

// --- XML and text declarations -----------------------------------------

namespace {

struct Declaration {
  std::string_view version, encoding;
  bool hasVersion = false, hasEncoding = false, hasStandalone = false, standalone = false;
  const char* encodingAt = nullptr;
  const char* versionAt = nullptr;
};

// The length of the longest prefix of v that a version number can start
// with; all of v when it is one.
size_t versionNumberPrefix(std::string_view v) {
  if (v.empty() || v[0] != '1') return 0;
  if (v.size() < 2 || v[1] != '.') return 1;
  size_t i = 2;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  return i == 2 && i == v.size() ? 2 : i;
}

size_t encodingNamePrefix(std::string_view v) {
  const auto alpha = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  if (v.empty() || !alpha(v[0])) return 0;
  size_t i = 1;
  while (i < v.size() && (alpha(v[i]) || (v[i] >= '0' && v[i] <= '9') || v[i] == '.' ||
                          v[i] == '_' || v[i] == '-')) {
    ++i;
  }
  return i;
}

// The names of the pseudo-attributes, in the order they come in.
constexpr std::string_view kPseudoAttributes[] = {"version", "encoding", "standalone"};
constexpr int kPseudoAttributeCount = static_cast<int>(std::size(kPseudoAttributes));
constexpr int kStandalone = 2;  // which a text declaration has not

// Reads the pseudo-attributes of [p, end) (after "<?xml", before "?>").
// Returns null on success, else the first byte that cannot be accepted.
const char* readDeclaration(const char* p, const char* end, bool textDecl, Declaration& d) {
  int order = 0;  // 0: version may come, 1: encoding, 2: standalone, 3: nothing more
  for (;;) {
    const char* afterSpace = skipSpace(p, end);
    if (afterSpace == end) break;
    if (afterSpace == p) return p;
    p = afterSpace;
    const char* nameBegin = p;
    // The name runs through the lowercase letters: one of the three, with no
    // letter after it.
    const std::string_view rest(p, static_cast<size_t>(end - p));
    int which = 0;
    while (which < kPseudoAttributeCount && !rest.starts_with(kPseudoAttributes[which])) ++which;
    if (which == kPseudoAttributeCount || (which == kStandalone && textDecl)) return nameBegin;
    p += kPseudoAttributes[which].size();
    if (p < end && *p >= 'a' && *p <= 'z') return nameBegin;
    if (which < order) return nameBegin;
    if (!textDecl && order == 0 && which != 0) return nameBegin;  // version comes first
    order = which + 1;
    p = skipSpace(p, end);
    if (p == end || *p != '=') return p;
    p = skipSpace(p + 1, end);
    if (p == end || (*p != '"' && *p != '\'')) return p;
    const char quote = *p++;
    const char* valueBegin = p;
    while (p < end && *p != quote) ++p;
    if (p == end) return p;
    const std::string_view value(valueBegin, static_cast<size_t>(p - valueBegin));
    ++p;
    if (which == 0) {
      const size_t good = versionNumberPrefix(value);
      if (good < value.size() || value.size() < 3) return valueBegin + good;
      d.hasVersion = true;
      d.version = value;
      d.versionAt = valueBegin;
    } else if (which == 1) {
      const size_t good = encodingNamePrefix(value);
      if (good < value.size() || value.empty()) return valueBegin + good;
      d.hasEncoding = true;
      d.encoding = value;
      d.encodingAt = valueBegin;
    } else {
      if (value != "yes" && value != "no") return valueBegin;
      d.hasStandalone = true;
      d.standalone = value == "yes";
    }
  }
  if (textDecl ? !d.hasEncoding : !d.hasVersion) return end;
  return nullptr;
}

// The declaration that nearly every document that has one starts with.
constexpr std::string_view kUsualDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr size_t kUsualVersionAt = kUsualDeclaration.find("1.0");
constexpr size_t kUsualEncodingAt = kUsualDeclaration.find("UTF-8");

// When [p, end) starts with the usual declaration: where its "?>" is, with d
// as readDeclaration reads it. Else null.
const char* usualDeclaration(const char* p, const char* end, Declaration& d) {
  if (!startsWith(p, end, kUsualDeclaration)) return nullptr;
  d.hasVersion = true;
  d.versionAt = p + kUsualVersionAt;
  d.version = {d.versionAt, std::string_view("1.0").size()};
  d.hasEncoding = true;
  d.encodingAt = p + kUsualEncodingAt;
  d.encoding = {d.encodingAt, std::string_view("UTF-8").size()};
  return p + kUsualDeclaration.size() - std::string_view("?>").size();
}

}  // namespace

Parser::Step Parser::xmlDeclaration(Cursor& c) {
  const bool textDecl = kind_ != EntityKind::Document;
  const char* p = c.p;
  const size_t open = kXmlDeclOpen.size();
  // "<?xml" and a space start a declaration.
  if (!c.final && couldBecome(p, c.end, "<?xml ")) return Step::NeedMore;
  if (startsWith(p, c.end, kXmlDeclOpen) && static_cast<size_t>(c.end - p) > open &&
      isSpace(static_cast<unsigned char>(p[open]))) {
    // The usual declaration is known to be made of characters and to read
    // well. Any other is searched up to "?>": a byte that is no character
    // stops the search where it stands.
    Declaration d;
    const char* close = usualDeclaration(p, c.end, d);
    const bool usual = close != nullptr;
    if (!usual) {
      for (const char* q = skipCheckedChars(p + open, c.end, '?'); q < c.end;
           q = skipCheckedChars(q, c.end, '?')) {
        if (*q == '?') {
          if (q + 1 < c.end && q[1] == '>') {
            close = q;
            break;
          }
          ++q;
          continue;
        }
        if (!c.final && incompleteChar(q, c.end)) return Step::NeedMore;
        return failSyntax(q, c.end, XML_ERROR_INVALID_CHAR);
      }
    }
    const XML_Error bad = textDecl ? XML_ERROR_BAD_TEXT_DECL : XML_ERROR_BAD_XML_DECL;
    if (!close) return needMore(c);
    if (tooLarge(p, close + 2)) return error(XML_ERROR_TOKEN_TOO_LARGE, p);
    if (const char* at = usual ? nullptr : readDeclaration(p + open, close, textDecl, d)) {
      return error(bad, at);
    }
    if (textDecl) {
      // An entity may be XML 1.0 or of the document's own version, no other.
      if (d.hasVersion && d.version != "1.0" && d.version != xmlVersion_) {
        return error(bad, d.versionAt);
      }
    } else {
      xmlVersion_.assign(d.version);
    }
    if (d.hasStandalone && d.standalone) dtd_->standalone = true;
    if (d.hasEncoding && !hasForcedEncoding_ && !chooseDeclaredEncoding(d.encoding, d.encodingAt)) {
      return Step::Error;
    }
    reportDefault(p, close + 2);
    c.p = close + 2;
  }
  switch (kind_) {
    case EntityKind::Document:
      phase_ = Phase::Prolog;
      break;
    case EntityKind::ExternalParsed:
      phase_ = Phase::Content;
      break;
    case EntityKind::ExternalDtd:
      phase_ = Phase::Capture;
      captureBegin_ = c.p;
      break;
  }
  return Step::Ok;
}

// --- Markup dispatch ------------------------------------------------------

Parser::Step Parser::markup(Cursor& c) {
  const char* p = c.p;
  const auto n = static_cast<size_t>(c.end - p);
  if (n < 2) return needMore(c);
  switch (p[1]) {
    case '/':
      return endTag(c);
    case '?':
      return processingInstruction(c);
    case '!':
      if (!c.final && (couldBecome(p, c.end, kCommentOpen) || couldBecome(p, c.end, kCdataOpen) ||
                       couldBecome(p, c.end, kDoctypeOpen))) {
        return Step::NeedMore;
      }
      if (startsWith(p, c.end, kCommentOpen)) return comment(c);
      if (startsWith(p, c.end, kCdataOpen)) {
        if (phase_ != Phase::Content) {
          return error(phase_ == Phase::Epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT
                                               : XML_ERROR_TEXT_OUTSIDE_ROOT,
                       p);
        }
        return cdataSection(c);
      }
      if (startsWith(p, c.end, kDoctypeOpen)) return doctype(c);
      return error(
          XML_ERROR_BAD_DECLARATION_START,
          p + std::max({matchLength(p, c.end, kCommentOpen), matchLength(p, c.end, kCdataOpen),
                        matchLength(p, c.end, kDoctypeOpen)}));
    default:
      if (phase_ == Phase::Epilog) return error(XML_ERROR_JUNK_AFTER_DOC_ELEMENT, p);
      return startTag(c);
  }
}

Parser::Step Parser::prologSpace(Cursor& c) {
  const char* p = skipSpace(c.p, c.end);
  if (p == c.p) {
    if (!c.final && incompleteChar(p, c.end)) return Step::NeedMore;
    return failSyntax(
        p, c.end,
        phase_ == Phase::Epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT : XML_ERROR_TEXT_OUTSIDE_ROOT);
  }
  reportDefault(c.p, p);
  c.p = p;
  return Step::Ok;
}

// --- Character checks and names -----------------------------------------

// Steps over the non-ASCII character at p, which must be well-formed UTF-8
// and a legal character. NeedMore when the input ends inside it.
Parser::Step Parser::acceptNonAscii(Cursor& c, const char*& p) {
  const Utf8Char u = decodeUtf8(p, c.end);
  if (u.status == Utf8Status::Incomplete && !c.final) return Step::NeedMore;
  if (const XML_Error e = charError(u); e != XML_ERROR_NONE) return error(e, p);
  p += u.length;
  return Step::Ok;
}

// True when [p, end) starts with the first bytes of a character that more
// input could complete.
bool Parser::incompleteChar(const char* p, const char* end) {
  return p < end && static_cast<unsigned char>(*p) >= 0x80 &&
         decodeUtf8(p, end).status == Utf8Status::Incomplete;
}

// Reports a character at `at` that the grammar does not allow there: as
// the character error it is when it is no legal character at all, else as
// `code`.
Parser::Step Parser::failSyntax(const char* at, const char* end, XML_Error code) {
  if (at < end) {
    if (const XML_Error e = charError(decodeUtf8(at, end)); e != XML_ERROR_NONE) code = e;
  }
  return error(code, at);
}

// The rest of a name from q on, which holds non-ASCII characters or meets
// the end of the input; first: no character of it has been read yet.
Parser::Step Parser::scanNameSlow(Cursor& c, const char*& p, const char* q, bool first,
                                  XML_Error noName) {
  while (q < c.end) {
    const auto b = static_cast<unsigned char>(*q);
    if (b < 0x80) {
      if (!hasClass(b, first ? kNameStart : kName)) break;
      ++q;
    } else if (const char* r = skipCommonNameChars(q, c.end, first); r != q) {
      q = r;
    } else {
      const Utf8Char u = decodeUtf8(q, c.end);
      if (u.status == Utf8Status::Incomplete && !c.final) return Step::NeedMore;
      if (!(u.status == Utf8Status::Ok &&
            (first ? isNameStartChar(u.codePoint) : isNameChar(u.codePoint)))) {
        if (const XML_Error e = charError(u); e != XML_ERROR_NONE) return error(e, q);
        break;
      }
      q += u.length;
    }
    first = false;
  }
  if (q == c.end && !c.final) return Step::NeedMore;
  if (first) {
    if (q == c.end) return error(XML_ERROR_UNCLOSED_TOKEN, q);
    if (scanNameChars(q, c.end, false) != q) return error(XML_ERROR_BAD_NAME_START, q);
    return failSyntax(q, c.end, noName);
  }
  p = q;
  return Step::Ok;
}

// The data [begin, end) of a comment or processing instruction as a
// terminated string with its line ends normalized. The byte at end is
// markup ('-' or '?'): data in the parser's own buffer that holds no CR is
// terminated there rather than copied, so that a long one costs no second
// copy.
const char* Parser::terminatedData(const char* begin, const char* end, std::string& out) {
  const auto length = static_cast<size_t>(end - begin);
  if (char* data = ownWritable(begin, length); data && !std::memchr(begin, '\r', length)) {
    data[length] = '\0';
    return data;
  }
  out.clear();
  if (inEntity()) {
    out.assign(begin, end);
  } else {
    appendWithLineEnds(out, begin, end);
  }
  return out.c_str();
}

// --- Character data -------------------------------------------------------

// Character data up to the next markup (or, in a CDATA section, up to "]]>").
// Line ends are normalized to LF, except in replacement text, whose CRs come
// from character references. The text from c.p up to `from` is known to be
// plain.
Parser::Step Parser::textRun(Cursor& c, bool cdata, const char* from) {
  const bool normalize = !inEntity();
  const char* start = c.p;     // first byte of the text to deliver
  const char* rawStart = c.p;  // its markup begins here (at the CR of a CR LF)
  const char* p = from;
  const char* const end = c.end;
  // Delivers the pending text and stops before p, which must be read again.
  const auto stopBefore = [&]() -> Step {
    deliverText(start, static_cast<size_t>(p - start), rawStart, p);
    const bool progress = p != c.p;
    c.p = p;
    return progress ? Step::Ok : Step::NeedMore;
  };
  const auto failAt = [&](XML_Error code, const char* at) -> Step {
    deliverText(start, static_cast<size_t>(p - start), rawStart, p);
    c.p = p;
    return error(code, at);
  };
  for (;;) {
    // Only a plain byte begins a run that the scan passes over.
    if (p != end && static_cast<unsigned char>(*p) < 0x80 &&
        !hasClass(static_cast<unsigned char>(*p), kTextSpecial)) {
      p = findTextSpecial(p, end);
    }
    if (p == end) {
      deliverText(start, static_cast<size_t>(p - start), rawStart, p);
      c.p = p;
      return Step::Ok;
    }
    const auto b = static_cast<unsigned char>(*p);
    switch (b) {
      case '<':
      case '&':
        if (!cdata) {
          deliverText(start, static_cast<size_t>(p - start), rawStart, p);
          c.p = p;
          return Step::Ok;
        }
        ++p;
        continue;
      case ']':
        if (end - p < 3) {
          if (!c.final) return stopBefore();
          ++p;
          continue;
        }
        if (p[1] == ']' && p[2] == '>') {
          if (!cdata) return failAt(XML_ERROR_CDATA_END_IN_TEXT, p);
          deliverText(start, static_cast<size_t>(p - start), rawStart, p);
          c.p = p + 3;
          inCdata_ = false;
          emit(markupOf(p, p + 3), handlers.endCdata);
          return Step::Ok;
        }
        ++p;
        continue;
      case '\r':
        if (!normalize) {
          ++p;
          continue;
        }
        if (p + 1 == end && !c.final) return stopBefore();
        deliverText(start, static_cast<size_t>(p - start), rawStart, p);
        if (p + 1 < end && p[1] == '\n') {
          rawStart = p;
          start = p + 1;
          p += 2;
        } else {
          deliverText("\n", 1, p, p + 1);
          rawStart = start = p + 1;
          ++p;
        }
        continue;
      default:
        break;
    }
    if (b < 0x80) return failAt(XML_ERROR_INVALID_CHAR, p);
    // Text in a script other than Latin: checked in bulk up to a special byte.
    if (const char* q = skipCheckedText(p, end); q != p) {
      p = q;
      continue;
    }
    const Utf8Char u = decodeUtf8(p, end);
    if (u.status == Utf8Status::Incomplete && !c.final) return stopBefore();
    if (const XML_Error e = charError(u); e != XML_ERROR_NONE) return failAt(e, p);
    p += u.length;
  }
}

// --- Comments, processing instructions, CDATA sections -------------------

// Finds `stop` from p on, checking every character before it. NeedMore when
// the input ends first.
Parser::Step Parser::scanChars(Cursor& c, const char* p, char stop, const char*& found) {
  for (;;) {
    p = findCharsSpecial(p, c.end, stop);
    if (p == c.end) return needMore(c);
    const auto b = static_cast<unsigned char>(*p);
    if (b == static_cast<unsigned char>(stop)) {
      found = p;
      return Step::Ok;
    }
    if (b < 0x80) return error(XML_ERROR_INVALID_CHAR, p);
    if (const char* q = skipCheckedChars(p, c.end, stop); q != p) {
      p = q;
      continue;
    }
    if (const Step s = acceptNonAscii(c, p); s != Step::Ok) return s;
  }
}

// Markup that no handler receives, not even the default handler, is checked
// and dropped as it streams, so that its length costs no memory: when the
// input ends inside it, what has been checked is consumed, up to the last
// `keep` bytes, which may begin its close, and the next input resumes it.
Parser::Step Parser::skipAhead(Cursor& c, const char* checkedFrom, SkippedMarkup kind,
                               ptrdiff_t keep) {
  if (received(kind) || c.final) return needMore(c);
  const char* resume = std::max(checkedFrom, c.end - keep);
  // Not inside a character: everything before the end has been checked but
  // a character that the end cuts off.
  while (resume > checkedFrom && (static_cast<unsigned char>(*resume) & 0xC0) == 0x80) --resume;
  c.p = resume;
  skipping_ = kind;
  return Step::NeedMore;
}

// Whether a handler receives a comment or processing instruction whole.
bool Parser::received(SkippedMarkup kind) const {
  return handlers.defaultHandler ||
         (kind == SkippedMarkup::Comment ? handlers.comment != nullptr
                                         : handlers.processingInstruction != nullptr);
}

Parser::Step Parser::comment(Cursor& c) { return commentFrom(c, c.p, c.p + kCommentOpen.size()); }

// The comment that begins at `begin` (before this window when it is
// resumed), from q in its body on.
Parser::Step Parser::commentFrom(Cursor& c, const char* begin, const char* q) {
  const char* const body = q;
  const char* dash = nullptr;
  for (;;) {
    Step s = scanChars(c, q, '-', dash);
    if (s == Step::Ok && c.end - dash < 3) s = Step::NeedMore;
    if (s == Step::NeedMore) return skipAhead(c, body, SkippedMarkup::Comment, 2);
    if (s != Step::Ok) return s;
    if (dash[1] == '-') {
      if (dash[2] != '>') return error(XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, dash);
      break;
    }
    q = dash + 1;
  }
  const char* end = dash + 3;
  if (received(SkippedMarkup::Comment) && tooLarge(begin, end)) {
    return error(XML_ERROR_TOKEN_TOO_LARGE, begin);
  }
  c.p = end;
  skipping_ = SkippedMarkup::None;
  const char* data = handlers.comment ? terminatedData(body, dash, scratch_) : nullptr;
  emit(markupOf(begin, end), handlers.comment, data);
  return Step::Ok;
}

Parser::Step Parser::processingInstruction(Cursor& c) {
  const char* const begin = c.p;
  const char* p = begin + 2;
  if (const Step s = scanName(c, p, XML_ERROR_BAD_PI_TARGET); s != Step::Ok) return s;
  const std::string_view target(begin + 2, static_cast<size_t>(p - begin - 2));
  if (isReservedTarget(target)) {
    return error(target == "xml" ? XML_ERROR_MISPLACED_XML_DECL : XML_ERROR_RESERVED_PI_TARGET,
                 begin + 2);
  }
  if (namespaces_ && !isNcName(target)) return error(XML_ERROR_BAD_QNAME, begin + 2);
  const char* dataBegin = p;
  const char* close = nullptr;
  if (p < c.end && *p == '?') {
    if (p + 1 == c.end) return needMore(c);
    if (p[1] != '>') return error(XML_ERROR_BAD_PI_TARGET, p);
    close = p;
  } else {
    if (p == c.end) return needMore(c);
    if (!isSpace(static_cast<unsigned char>(*p))) return error(XML_ERROR_BAD_PI_TARGET, p);
    dataBegin = skipSpace(p, c.end);
    return instructionDataFrom(c, begin, target, dataBegin, dataBegin);
  }
  return reportInstruction(c, begin, target, dataBegin, close);
}

// The data of the processing instruction that begins at `begin` (before
// this window when it is resumed), from q on.
Parser::Step Parser::instructionDataFrom(Cursor& c, const char* begin, std::string_view target,
                                         const char* dataBegin, const char* q) {
  const char* const checkedFrom = q;
  const char* close = nullptr;
  for (;;) {
    Step s = scanChars(c, q, '?', close);
    if (s == Step::Ok && close + 1 == c.end) s = Step::NeedMore;
    if (s == Step::NeedMore) {
      return skipAhead(c, checkedFrom, SkippedMarkup::ProcessingInstruction, 1);
    }
    if (s != Step::Ok) return s;
    if (close[1] == '>') break;
    q = close + 1;
  }
  const Step s = reportInstruction(c, begin, target, dataBegin, close);
  skipping_ = SkippedMarkup::None;
  return s;
}

// The processing instruction [begin, close + 2), whose data begins at dataBegin.
Parser::Step Parser::reportInstruction(Cursor& c, const char* begin, std::string_view target,
                                       const char* dataBegin, const char* close) {
  const char* end = close + 2;
  if (received(SkippedMarkup::ProcessingInstruction) && tooLarge(begin, end)) {
    return error(XML_ERROR_TOKEN_TOO_LARGE, begin);
  }
  c.p = end;
  const char* data = nullptr;
  if (handlers.processingInstruction) {
    targetScratch_.assign(target);
    data = terminatedData(dataBegin, close, scratch_);
  }
  emit(markupOf(begin, end), handlers.processingInstruction, targetScratch_.c_str(), data);
  return Step::Ok;
}

Parser::Step Parser::cdataSection(Cursor& c) {
  const char* begin = c.p;
  c.p += kCdataOpen.size();
  inCdata_ = true;
  emit(markupOf(begin, c.p), handlers.startCdata);
  return Step::Ok;
}

// --- The document type declaration -----------------------------------------

Parser::Step Parser::doctype(Cursor& c) {
  if (phase_ != Phase::Prolog || dtd_->hasDoctype || kind_ != EntityKind::Document) {
    return error(
        phase_ == Phase::Epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT : XML_ERROR_MISPLACED_DOCTYPE,
        c.p);
  }
  // The scan resumes where it stopped when the declaration arrives in pieces.
  const char* close = findDoctypeEnd(c.p, c.end, doctypeScan_);
  if (!close) {
    if (!c.final) return Step::NeedMore;
    close = c.end;
  }
  if (tooLarge(c.p, close)) return error(XML_ERROR_TOKEN_TOO_LARGE, c.p);
  if (const char* bad = findInvalidUtf8(c.p, close)) {
    return error(utf8Error(decodeUtf8(bad, close).status), bad);
  }
  DtdReader reader(*dtd_, *this, DtdOptions{namespaces_});
  const char* begin = c.p;
  doctypeAt_ = begin;
  c.p = close;
  // Without an error of its own, a failed read is a syntax error (only the
  // first error counts).
  if (!reader.readDoctype(begin, close)) return error(XML_ERROR_DTD_SYNTAX, begin);
  return Step::Ok;
}

bool Parser::captureDtdText(const char* begin, const char* end) {
  if (const char* bad = findInvalidUtf8(begin, end)) {
    return fail(utf8Error(decodeUtf8(bad, end).status), bad);
  }
  if (captureTarget_) {
    captureTarget_->assign(begin, end);
    // Declarations in the text resolve against this entity's own base.
    parent_->hasCapturedBase_ = hasBase_;
    parent_->capturedBase_ = base_;
    return true;
  }
  DtdReader reader(*dtd_, *this, DtdOptions{namespaces_});
  return reader.readExternalSubset(begin, end) || fail(XML_ERROR_DTD_SYNTAX, begin);
}

// --- References -------------------------------------------------------------

Parser::Step Parser::reference(Cursor& c) {
  const char* const amp = c.p;
  // A reference to a declared entity mostly fits in a word, by which it is
  // found without a scan of its name.
  if (!dtd_->generalEntityReferences.empty()) {
    const ShortReference shortReference = shortReferenceIn(amp, c.end);
    if (Entity* entity = dtd_->generalEntityReferences.find(shortReference.word)) {
      return declaredReference(c, *entity, amp + shortReference.length);
    }
  }
  const char* p = amp + 1;
  if (p == c.end) return needMore(c);
  if (*p == '#') {
    const CharRef ref = parseCharRef(p + 1, c.end);
    if (!ref.wellFormed) {
      if (ref.next == c.end) return needMore(c);
      return error(XML_ERROR_BAD_CHAR_REF_SYNTAX, ref.next);
    }
    if (tooLarge(amp, ref.next)) return error(XML_ERROR_TOKEN_TOO_LARGE, amp);
    if (!isXmlChar(ref.codePoint)) return error(XML_ERROR_BAD_CHAR_REF, amp);
    char encoded[4];
    const int n = encodeUtf8(ref.codePoint, encoded);
    c.p = ref.next;
    deliverText(encoded, static_cast<size_t>(n), amp, c.p);
    return Step::Ok;
  }
  if (const Step s = scanName(c, p, XML_ERROR_AMPERSAND_NOT_REFERENCE); s != Step::Ok) return s;
  if (p == c.end) return needMore(c);
  if (*p != ';') return error(XML_ERROR_REFERENCE_WITHOUT_SEMICOLON, p);
  const char* const after = p + 1;
  if (tooLarge(amp, after)) return error(XML_ERROR_TOKEN_TOO_LARGE, amp);
  c.p = after;
  const std::string_view name(amp + 1, static_cast<size_t>(p - amp - 1));
  return entityReference(amp, resolveEntity(*dtd_, *this, ReferenceContext::Content, name, amp),
                         after);
}

Parser::Step Parser::declaredReference(Cursor& c, Entity& entity, const char* after) {
  const char* const amp = c.p;
  if (tooLarge(amp, after)) return error(XML_ERROR_TOKEN_TOO_LARGE, amp);
  c.p = after;
  return entityReference(
      amp, resolveDeclaredEntity(*dtd_, *this, ReferenceContext::Content, entity, amp), after);
}

Parser::Step Parser::entityReference(const char* amp, Resolution r, const char* after) {
  if (r.predefined) {
    deliverText(&r.predefined, 1, amp, after);
    return Step::Ok;
  }
  if (r.error != XML_ERROR_NONE) return error(r.error, amp);
  reportDefault(amp, after);
  const Entity* entity = r.entity.get();
  if (!entity) return Step::Ok;  // undeclared, where that is no error
  if (entity->isInternal) {
    if (frames_.empty()) entityRefAt_ = amp;
    if (entity->textIsCharacterData) {
      // Delivered as a frame over the text would deliver it: in one piece,
      // positioned at the outermost reference, with the entity open meanwhile;
      // without a handler it goes nowhere, as text in entities does.
      if (handlers.characterData && !entity->text.empty()) {
        callCharacterData(marklessAt(entityRefAt_), entity->text.data(), entity->text.size());
      }
      return Step::Ok;
    }
    const char* text = entity->text.data();
    frames_.push_back(
        {{text, text + entity->text.size(), true}, std::move(r.entity), elements_.size()});
    return Step::Ok;
  }
  return externalEntityReference(amp, after, *entity);
}

Parser::Step Parser::externalEntityReference(const char* amp, const char* after,
                                             const Entity& entity) {
  if (!handlers.externalEntityRef) return Step::Ok;
  if (entityDepth_ == kMaxEntityDepth) return error(XML_ERROR_ENTITY_DEPTH_LIMIT, amp);
  const std::string context = nsScope_ ? nsScope_->context() : std::string();
  const int accepted = callExternalEntityRef(
      markupOf(amp, after), context.c_str(), entity.hasBase ? entity.base.c_str() : nullptr,
      entity.systemId.c_str(), entity.hasPublicId ? entity.publicId.c_str() : nullptr);
  if (!accepted) {
    return error(dtd_->budget.exceeded ? XML_ERROR_ENTITY_EXPANSION_LIMIT
                                       : XML_ERROR_EXTERNAL_ENTITY_HANDLING,
                 amp);
  }
  return Step::Ok;
}

}  // namespace ostrel
