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
#include <climits>
#include <cstring>

#include "chars.h"
#include "parser.h"
#include "reference.h"
#include "scan.h"

namespace ostrel {

namespace {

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

bool isReservedTarget(std::string_view t) {
  return t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l';
}

}  // namespace

bool Parser::parseTokens(Cursor& window) {
  for (;;) {
    // The hot loop: content of the document entity, no entity expansion
    // or CDATA section under way.
    while (phase_ == Phase::Content && frames_.empty() && !inCdata_ && window.p != window.end) {
      Step s;
      if (*window.p != '<') {
        s = *window.p == '&' ? reference(window) : textRun(window, false);
      } else if (window.end - window.p >= 2 && window.p[1] == '/') {
        s = endTag(window);
      } else if (window.end - window.p >= 2 && window.p[1] != '!' && window.p[1] != '?') {
        s = startTag(window);
      } else {
        s = markup(window);
      }
      if (s == Step::Error) return false;
      if (s == Step::NeedMore) return true;
    }
    if (encodingSwitch_ || phase_ == Phase::Capture) return true;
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

Parser::Step Parser::step(Cursor& c) {
  switch (phase_) {
    case Phase::Start:
      return xmlDeclaration(c);
    case Phase::Content:
      if (inCdata_) return textRun(c, true);
      if (*c.p == '<') return markup(c);
      if (*c.p == '&') return reference(c);
      return textRun(c, false);
    case Phase::Prolog:
    case Phase::Epilog:
      if (*c.p == '<') return markup(c);
      return prologSpace(c);
    case Phase::Capture:
      break;
  }
  return Step::Ok;
}

bool Parser::finishFrame() {
  EntityFrame& f = frames_.back();
  if (elements_.size() != f.depthAtStart || inCdata_) {
    return fail(XML_ERROR_ENTITY_NOT_BALANCED, nullptr);
  }
  f.entity->open = false;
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

// Events from replacement text have no markup of their own and the
// position of the reference.
void Parser::beginEvent(const char* begin, const char* end) {
  if (inEntity()) {
    beginMarklessEvent(nullptr);
  } else {
    event_ = {begin, end, begin, true};
  }
}

// An event without markup of its own (namespace declarations, the end of an
// empty element), positioned at `at`.
void Parser::beginMarklessEvent(const char* at) {
  event_ = {nullptr, nullptr, inEntity() ? entityRefAt_ : at, true};
}

void Parser::reportDefault(const char* begin, const char* end) {
  if (!handlers.defaultHandler || inEntity()) return;
  // Position queries in the handler describe the piece.
  event_ = {begin, end, begin, true};
  while (begin < end) {
    const size_t n = std::min<size_t>(static_cast<size_t>(end - begin), INT_MAX);
    handlers.defaultHandler(handlerArg(), begin, static_cast<int>(n));
    begin += n;
  }
  event_.active = false;
}

void Parser::deliverText(const char* s, size_t len, const char* rawBegin, const char* rawEnd) {
  if (len == 0) return;
  if (handlers.characterData && len <= INT_MAX && frames_.empty()) {
    event_ = {rawBegin, rawEnd, rawBegin, true};
    handlers.characterData(handlerArg(), s, static_cast<int>(len));
    event_.active = false;
    return;
  }
  if (!handlers.characterData) {
    reportDefault(rawBegin, rawEnd);
    return;
  }
  beginEvent(rawBegin, rawEnd);
  while (len > 0) {
    const size_t n = std::min<size_t>(len, INT_MAX);
    handlers.characterData(handlerArg(), s, static_cast<int>(n));
    s += n;
    len -= n;
  }
  endEvent();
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
    while (p < end && *p >= 'a' && *p <= 'z') ++p;
    const std::string_view name(nameBegin, static_cast<size_t>(p - nameBegin));
    int which;
    if (name == "version") {
      which = 0;
    } else if (name == "encoding") {
      which = 1;
    } else if (name == "standalone" && !textDecl) {
      which = 2;
    } else {
      return nameBegin;
    }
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

}  // namespace

Parser::Step Parser::xmlDeclaration(Cursor& c) {
  const bool textDecl = kind_ != EntityKind::Document;
  const char* p = c.p;
  if (!c.final && couldBecome(p, c.end, "<?xml ")) return Step::NeedMore;
  if (startsWith(p, c.end, "<?xml") && static_cast<size_t>(c.end - p) > 5 &&
      isSpace(static_cast<unsigned char>(p[5]))) {
    const char* close = nullptr;
    for (const char* q = p + 5; q + 1 < c.end; ++q) {
      if (q[0] == '?' && q[1] == '>') {
        close = q;
        break;
      }
    }
    const XML_Error bad = textDecl ? XML_ERROR_BAD_TEXT_DECL : XML_ERROR_BAD_XML_DECL;
    if (!close) {
      if (!c.final) return Step::NeedMore;
      fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
      return Step::Error;
    }
    Declaration d;
    if (const char* at = readDeclaration(p + 5, close, textDecl, d)) {
      fail(bad, at);
      return Step::Error;
    }
    if (textDecl) {
      // An entity may be XML 1.0 or of the document's own version, no other.
      if (d.hasVersion && d.version != "1.0" && d.version != xmlVersion_) {
        fail(bad, d.versionAt);
        return Step::Error;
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
  if (n < 2) {
    if (!c.final) return Step::NeedMore;
    fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
    return Step::Error;
  }
  switch (p[1]) {
    case '/':
      return endTag(c);
    case '?':
      return processingInstruction(c);
    case '!':
      if (!c.final && (couldBecome(p, c.end, "<!--") || couldBecome(p, c.end, "<![CDATA[") ||
                       couldBecome(p, c.end, "<!DOCTYPE"))) {
        return Step::NeedMore;
      }
      if (startsWith(p, c.end, "<!--")) return comment(c);
      if (startsWith(p, c.end, "<![CDATA[")) {
        if (phase_ != Phase::Content) {
          fail(phase_ == Phase::Epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT
                                       : XML_ERROR_TEXT_OUTSIDE_ROOT,
               p);
          return Step::Error;
        }
        return cdataSection(c);
      }
      if (startsWith(p, c.end, "<!DOCTYPE")) return doctype(c);
      fail(XML_ERROR_SYNTAX,
           p + std::max({matchLength(p, c.end, "<!--"), matchLength(p, c.end, "<![CDATA["),
                         matchLength(p, c.end, "<!DOCTYPE")}));
      return Step::Error;
    default:
      if (phase_ == Phase::Epilog) {
        fail(XML_ERROR_JUNK_AFTER_DOC_ELEMENT, p);
        return Step::Error;
      }
      return startTag(c);
  }
}

Parser::Step Parser::prologSpace(Cursor& c) {
  const char* p = skipSpace(c.p, c.end);
  if (p == c.p) {
    if (!c.final && incompleteChar(p, c.end)) return Step::NeedMore;
    failSyntax(
        p, c.end,
        phase_ == Phase::Epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT : XML_ERROR_TEXT_OUTSIDE_ROOT);
    return Step::Error;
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
  if (u.status == Utf8Status::Incomplete) {
    if (!c.final) return Step::NeedMore;
    fail(XML_ERROR_PARTIAL_CHAR, p);
    return Step::Error;
  }
  if (u.status == Utf8Status::Invalid) {
    fail(XML_ERROR_INVALID_BYTES, p);
    return Step::Error;
  }
  if (!isXmlChar(u.codePoint)) {
    fail(XML_ERROR_INVALID_CHAR, p);
    return Step::Error;
  }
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
void Parser::failSyntax(const char* at, const char* end, XML_Error code) {
  if (at < end) {
    const auto b = static_cast<unsigned char>(*at);
    if (b < 0x80) {
      if (b < 0x20 && !isSpace(b)) code = XML_ERROR_INVALID_CHAR;
    } else {
      const Utf8Char u = decodeUtf8(at, end);
      if (u.status == Utf8Status::Invalid) {
        code = XML_ERROR_INVALID_BYTES;
      } else if (u.status == Utf8Status::Incomplete) {
        code = XML_ERROR_PARTIAL_CHAR;
      } else if (!isXmlChar(u.codePoint)) {
        code = XML_ERROR_INVALID_CHAR;
      }
    }
  }
  fail(code, at);
}

// The rest of a name from q on, which holds non-ASCII characters or meets
// the end of the input; first: no character of it has been read yet.
Parser::Step Parser::scanNameSlow(Cursor& c, const char*& p, const char* q, bool first, bool& ok) {
  ok = false;
  while (q < c.end) {
    const auto b = static_cast<unsigned char>(*q);
    if (b < 0x80) {
      if (!hasClass(b, first ? kNameStart : kName)) break;
      ++q;
    } else {
      const Utf8Char u = decodeUtf8(q, c.end);
      if (u.status == Utf8Status::Incomplete) {
        if (!c.final) return Step::NeedMore;
        fail(XML_ERROR_PARTIAL_CHAR, q);
        return Step::Error;
      }
      if (u.status == Utf8Status::Invalid) {
        fail(XML_ERROR_INVALID_BYTES, q);
        return Step::Error;
      }
      if (!(first ? isNameStartChar(u.codePoint) : isNameChar(u.codePoint))) {
        if (!isXmlChar(u.codePoint)) {
          fail(XML_ERROR_INVALID_CHAR, q);
          return Step::Error;
        }
        break;
      }
      q += u.length;
    }
    first = false;
  }
  if (q == c.end && !c.final) return Step::NeedMore;
  if (first) {
    if (q < c.end) {
      failSyntax(q, c.end, XML_ERROR_SYNTAX);
    } else {
      fail(XML_ERROR_UNCLOSED_TOKEN, q);
    }
    return Step::Error;
  }
  p = q;
  ok = true;
  return Step::Ok;
}

void Parser::copyNormalizingNewlines(const char* begin, const char* end, std::string& out) {
  out.clear();
  if (inEntity()) {
    out.assign(begin, end);
  } else {
    appendWithLineEnds(out, begin, end);
  }
}

// --- Character data -------------------------------------------------------

// Character data up to the next markup (or, in a CDATA section, up to "]]>").
// Line ends are normalized to LF, except in replacement text, whose CRs come
// from character references.
Parser::Step Parser::textRun(Cursor& c, bool cdata) {
  const bool normalize = !inEntity();
  const char* start = c.p;     // first byte of the text to deliver
  const char* rawStart = c.p;  // its markup begins here (at the CR of a CR LF)
  const char* p = c.p;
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
    fail(code, at);
    return Step::Error;
  };
  for (;;) {
    p = findTextSpecial(p, end);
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
          if (handlers.endCdata) {
            beginEvent(p, p + 3);
            handlers.endCdata(handlerArg());
            endEvent();
          } else {
            reportDefault(p, p + 3);
          }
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
    // The scan stops at a non-ASCII byte only where no legal character begins.
    const Utf8Char u = decodeUtf8(p, end);
    if (u.status == Utf8Status::Incomplete) {
      if (!c.final) return stopBefore();
      return failAt(XML_ERROR_PARTIAL_CHAR, p);
    }
    if (u.status == Utf8Status::Invalid) return failAt(XML_ERROR_INVALID_BYTES, p);
    if (!isXmlChar(u.codePoint)) return failAt(XML_ERROR_INVALID_CHAR, p);
    p += u.length;
  }
}

// --- Comments, processing instructions, CDATA sections -------------------

// Finds `stop` from p on, checking every character before it. NeedMore when
// the input ends first.
Parser::Step Parser::scanChars(Cursor& c, const char* p, char stop, const char*& found) {
  for (;;) {
    p = findCharsSpecial(p, c.end, stop);
    if (p == c.end) {
      if (!c.final) return Step::NeedMore;
      fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
      return Step::Error;
    }
    const auto b = static_cast<unsigned char>(*p);
    if (b == static_cast<unsigned char>(stop)) {
      found = p;
      return Step::Ok;
    }
    if (b < 0x80) {
      fail(XML_ERROR_INVALID_CHAR, p);
      return Step::Error;
    }
    if (const Step s = acceptNonAscii(c, p); s != Step::Ok) return s;
  }
}

Parser::Step Parser::comment(Cursor& c) {
  const char* const begin = c.p;
  const char* const body = begin + 4;
  const char* q = body;
  const char* dash = nullptr;
  for (;;) {
    if (const Step s = scanChars(c, q, '-', dash); s != Step::Ok) return s;
    if (c.end - dash < 3) {
      if (!c.final) return Step::NeedMore;
      fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
      return Step::Error;
    }
    if (dash[1] == '-') {
      if (dash[2] != '>') {
        fail(XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, dash);
        return Step::Error;
      }
      break;
    }
    q = dash + 1;
  }
  const char* end = dash + 3;
  c.p = end;
  if (handlers.comment) {
    copyNormalizingNewlines(body, dash, scratch_);
    beginEvent(begin, end);
    handlers.comment(handlerArg(), scratch_.c_str());
    endEvent();
  } else {
    reportDefault(begin, end);
  }
  return Step::Ok;
}

Parser::Step Parser::processingInstruction(Cursor& c) {
  const char* const begin = c.p;
  const char* p = begin + 2;
  bool ok;
  if (const Step s = scanName(c, p, ok); !ok) return s;
  const std::string_view target(begin + 2, static_cast<size_t>(p - begin - 2));
  if (isReservedTarget(target)) {
    fail(target == "xml" ? XML_ERROR_MISPLACED_XML_DECL : XML_ERROR_RESERVED_PI_TARGET, begin + 2);
    return Step::Error;
  }
  if (namespaces_ && !isNcName(target)) {
    fail(XML_ERROR_BAD_QNAME, begin + 2);
    return Step::Error;
  }
  const char* dataBegin = p;
  const char* close = nullptr;
  if (p < c.end && *p == '?') {
    if (p + 1 == c.end) {
      if (!c.final) return Step::NeedMore;
      fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
      return Step::Error;
    }
    if (p[1] != '>') {
      fail(XML_ERROR_SYNTAX, p);
      return Step::Error;
    }
    close = p;
  } else {
    if (p == c.end) {
      if (!c.final) return Step::NeedMore;
      fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
      return Step::Error;
    }
    if (!isSpace(static_cast<unsigned char>(*p))) {
      fail(XML_ERROR_SYNTAX, p);
      return Step::Error;
    }
    dataBegin = skipSpace(p, c.end);
    const char* q = dataBegin;
    for (;;) {
      if (const Step s = scanChars(c, q, '?', close); s != Step::Ok) return s;
      if (close + 1 == c.end) {
        if (!c.final) return Step::NeedMore;
        fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
        return Step::Error;
      }
      if (close[1] == '>') break;
      q = close + 1;
    }
  }
  const char* end = close + 2;
  c.p = end;
  if (handlers.processingInstruction) {
    copyNormalizingNewlines(dataBegin, close, scratch_);
    targetScratch_.assign(target);
    beginEvent(begin, end);
    handlers.processingInstruction(handlerArg(), targetScratch_.c_str(), scratch_.c_str());
    endEvent();
  } else {
    reportDefault(begin, end);
  }
  return Step::Ok;
}

Parser::Step Parser::cdataSection(Cursor& c) {
  const char* begin = c.p;
  c.p += 9;
  inCdata_ = true;
  if (handlers.startCdata) {
    beginEvent(begin, c.p);
    handlers.startCdata(handlerArg());
    endEvent();
  } else {
    reportDefault(begin, c.p);
  }
  return Step::Ok;
}

// --- The document type declaration -----------------------------------------

Parser::Step Parser::doctype(Cursor& c) {
  if (phase_ != Phase::Prolog || dtd_->hasDoctype || kind_ != EntityKind::Document) {
    fail(phase_ == Phase::Epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT : XML_ERROR_SYNTAX, c.p);
    return Step::Error;
  }
  // The scan resumes where it stopped when the declaration arrives in pieces.
  const char* close = findDoctypeEnd(c.p, c.end, doctypeScan_);
  if (!close) {
    if (!c.final) return Step::NeedMore;
    close = c.end;
  }
  if (const char* bad = findInvalidUtf8(c.p, close)) {
    const Utf8Char u = decodeUtf8(bad, close);
    fail(u.status == Utf8Status::Incomplete ? XML_ERROR_PARTIAL_CHAR : XML_ERROR_INVALID_BYTES,
         bad);
    return Step::Error;
  }
  DtdReader reader(*dtd_, *this, DtdOptions{namespaces_});
  const char* begin = c.p;
  doctypeAt_ = begin;
  c.p = close;
  if (!reader.readDoctype(begin, close)) {
    if (error_ == XML_ERROR_NONE) fail(XML_ERROR_DTD_SYNTAX, begin);
    return Step::Error;
  }
  return Step::Ok;
}

bool Parser::captureDtdText(const char* begin, const char* end) {
  if (const char* bad = findInvalidUtf8(begin, end)) {
    const Utf8Char u = decodeUtf8(bad, end);
    return fail(
        u.status == Utf8Status::Incomplete ? XML_ERROR_PARTIAL_CHAR : XML_ERROR_INVALID_BYTES, bad);
  }
  if (captureTarget_) {
    captureTarget_->assign(begin, end);
    // Declarations in the text resolve against this entity's own base.
    parent_->hasCapturedBase_ = hasBase_;
    parent_->capturedBase_ = base_;
    return true;
  }
  DtdReader reader(*dtd_, *this, DtdOptions{namespaces_});
  if (!reader.readExternalSubset(begin, end)) {
    if (error_ == XML_ERROR_NONE) fail(XML_ERROR_DTD_SYNTAX, begin);
    return false;
  }
  return true;
}

// --- References -------------------------------------------------------------

Parser::Step Parser::reference(Cursor& c) {
  const char* const amp = c.p;
  const char* p = amp + 1;
  if (p == c.end) {
    if (!c.final) return Step::NeedMore;
    fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
    return Step::Error;
  }
  if (*p == '#') {
    const CharRef ref = parseCharRef(p + 1, c.end);
    if (!ref.wellFormed) {
      if (ref.next == c.end) {
        if (!c.final) return Step::NeedMore;
        fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
      } else {
        fail(XML_ERROR_SYNTAX, ref.next);
      }
      return Step::Error;
    }
    if (!isXmlChar(ref.codePoint)) {
      fail(XML_ERROR_BAD_CHAR_REF, amp);
      return Step::Error;
    }
    char encoded[4];
    const int n = encodeUtf8(ref.codePoint, encoded);
    c.p = ref.next;
    deliverText(encoded, static_cast<size_t>(n), amp, c.p);
    return Step::Ok;
  }
  bool ok;
  if (const Step s = scanName(c, p, ok); !ok) return s;
  if (p == c.end) {
    if (!c.final) return Step::NeedMore;
    fail(XML_ERROR_UNCLOSED_TOKEN, c.end);
    return Step::Error;
  }
  if (*p != ';') {
    fail(XML_ERROR_SYNTAX, p);
    return Step::Error;
  }
  return entityReference(c, amp, std::string_view(amp + 1, static_cast<size_t>(p - amp - 1)),
                         p + 1);
}

Parser::Step Parser::entityReference(Cursor& c, const char* amp, std::string_view name,
                                     const char* after) {
  c.p = after;
  if (const char value = predefinedEntityChar(name)) {
    deliverText(&value, 1, amp, after);
    return Step::Ok;
  }
  const auto it = dtd_->generalEntities.find(name);
  if (it == dtd_->generalEntities.end()) {
    if (dtd_->undeclaredEntityIsError()) {
      fail(XML_ERROR_UNDEFINED_ENTITY, amp);
      return Step::Error;
    }
    reportDefault(amp, after);
    return Step::Ok;
  }
  Entity& entity = it->second;
  if (dtd_->standalone && entity.declaredInExternal) {
    fail(XML_ERROR_UNDEFINED_ENTITY, amp);
    return Step::Error;
  }
  if (entity.isUnparsed()) {
    fail(XML_ERROR_UNPARSED_ENTITY_REF, amp);
    return Step::Error;
  }
  if (entity.open) {
    fail(XML_ERROR_RECURSIVE_ENTITY_REF, amp);
    return Step::Error;
  }
  reportDefault(amp, after);
  if (entity.isInternal) {
    if (!dtd_->budget.charge(entity.text.size())) {
      fail(XML_ERROR_ENTITY_EXPANSION_LIMIT, amp);
      return Step::Error;
    }
    if (frames_.empty()) entityRefAt_ = amp;
    entity.open = true;
    const char* text = entity.text.data();
    frames_.push_back({{text, text + entity.text.size(), true}, &entity, elements_.size()});
    return Step::Ok;
  }
  if (!handlers.externalEntityRef) return Step::Ok;
  const std::string context = nsScope_ ? nsScope_->context() : std::string();
  entity.open = true;
  beginEvent(amp, after);
  const int accepted = handlers.externalEntityRef(
      self(), context.c_str(), entity.hasBase ? entity.base.c_str() : nullptr,
      entity.systemId.c_str(), entity.hasPublicId ? entity.publicId.c_str() : nullptr);
  endEvent();
  entity.open = false;
  if (!accepted) {
    fail(XML_ERROR_EXTERNAL_ENTITY_HANDLING, amp);
    return Step::Error;
  }
  return Step::Ok;
}

}  // namespace ostrel
