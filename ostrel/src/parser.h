// The parser object behind XML_Parser: input buffering and decoding, the
// document state machine and the events it reports.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chars.h"
#include "dtd.h"
#include "encoding.h"
#include "entities.h"
#include "first_block.h"
#include "namespaces.h"
#include "ostrel.h"
#include "position.h"
#include "reference_cache.h"
#include "reusable_array.h"
#include "text_buffer.h"

namespace ostrel {

struct Handlers {
  XML_StartElementHandler startElement = nullptr;
  XML_EndElementHandler endElement = nullptr;
  XML_CharacterDataHandler characterData = nullptr;
  XML_ProcessingInstructionHandler processingInstruction = nullptr;
  XML_CommentHandler comment = nullptr;
  XML_StartCdataSectionHandler startCdata = nullptr;
  XML_EndCdataSectionHandler endCdata = nullptr;
  XML_DefaultHandler defaultHandler = nullptr;
  XML_StartDoctypeDeclHandler startDoctype = nullptr;
  XML_EndDoctypeDeclHandler endDoctype = nullptr;
  XML_EntityDeclHandler entityDecl = nullptr;
  XML_NotationDeclHandler notationDecl = nullptr;
  XML_StartNamespaceDeclHandler startNamespace = nullptr;
  XML_EndNamespaceDeclHandler endNamespace = nullptr;
  XML_NotStandaloneHandler notStandalone = nullptr;
  XML_ExternalEntityRefHandler externalEntityRef = nullptr;
  XML_UnknownEncodingHandler unknownEncoding = nullptr;
  void* unknownEncodingData = nullptr;
};

// What kind of entity a parser reads.
enum class EntityKind : uint8_t {
  Document,        // a document entity
  ExternalParsed,  // an external parsed general entity: content, balanced
  ExternalDtd,     // the external subset or an external parameter entity
};

// Markup that is dropped as it streams, left unfinished at the end of an input.
enum class SkippedMarkup : uint8_t { None, Comment, ProcessingInstruction };

// Where the document state machine stands.
enum class Phase : uint8_t {
  Start,    // nothing read: an XML or text declaration may come
  Prolog,   // before the root element
  Content,  // inside the root element, or anywhere in an external parsed entity
  Epilog,   // after the root element
  Capture,  // external DTD text: collected whole, read at the end
};

// The shape of a recent start tag: its element's name and the
// names of its first attributes, in their order. Most tags of an element
// repeat the shape of the one before: names that match a shape's bytes are
// taken without a scan, and need no duplicate check among themselves, as
// the names of a shape were read and checked in a tag of their own and are
// distinct. Left unset until a tag is recorded in it (see tags.cpp).
struct TagShape {
  // A name is matched 16 bytes at once: one of at most kLongestName bytes;
  // an attribute's with the space before it and, when it has at most
  // kWholeAttributeName bytes, with the '=' and quote after it. 256 bytes in
  // all.
  static constexpr size_t kLongestName = 15;
  static constexpr size_t kWholeAttributeName = 13;
  static constexpr size_t kAttributes = 7;
  alignas(16) char element[16];
  uint32_t elementCompared;  // a bit for each of the bytes that a match compares
  uint32_t elementLength;
  uint32_t count;  // of attributes
  // Tags of its element that did not follow it since it was taken.
  uint32_t misses;
  struct Attribute {
    alignas(16) char bytes[16];
    uint32_t compared;
    uint32_t length;
    // The signature bits of its name and those before it, which the
    // duplicate check of the names past the shape starts from.
    uint64_t signatures;
  };
  Attribute attributes[kAttributes];
};

class Parser : public DtdHost {
 public:
  Parser(const char* encoding, bool namespaces, char separator);
  // An entity parser for parent (context null: external DTD text).
  Parser(Parser& parent, const char* context, const char* encoding);
  ~Parser() override;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool valid() const { return constructed_; }

  // Configuration and queries used by the C interface.
  Handlers handlers;
  void* userData() const { return userData_; }
  void setUserData(void* data) {
    userData_ = data;
    bindHandlerArg();
  }
  void useParserAsHandlerArg() {
    parserAsHandlerArg_ = true;
    bindHandlerArg();
  }
  // Sets the first argument of every handler from the two settings above.
  void bindHandlerArg() {
    handlerArg_ = parserAsHandlerArg_ ? static_cast<void*>(self()) : userData_;
  }
  // The largest token held whole; a longer one fails the document.
  uint64_t maxTokenSize = kDefaultMaxTokenSize;
  static constexpr uint64_t kDefaultMaxTokenSize = uint64_t{1} << 30;
  // Each external entity is parsed inside the handler of the one that refers to
  // it, so its nesting costs machine stack (the handler's and ours) per level.
  static constexpr unsigned kMaxEntityDepth = 64;
  XML_ParamEntityParsing paramEntityParsing = XML_PARAM_ENTITY_PARSING_NEVER;
  void setBase(const char* base);
  const char* base() const { return hasBase_ ? base_.c_str() : nullptr; }
  Dtd& dtd() { return *dtd_; }

  XML_Status parse(const char* data, size_t len, bool final);
  void* getBuffer(size_t len);
  XML_Status parseBuffer(size_t len, bool final);
  void defaultCurrent();

  XML_Error errorCode() const { return error_; }
  void noteOutOfMemory() {
    if (error_ == XML_ERROR_NONE) error_ = XML_ERROR_NO_MEMORY;
  }
  XML_Status rejectArgument() {
    if (error_ == XML_ERROR_NONE) error_ = XML_ERROR_INVALID_ARGUMENT;
    return XML_STATUS_ERROR;
  }
  uint64_t currentLine();
  uint64_t currentColumn();
  int64_t currentByteIndex();
  int currentByteCount();
  int specifiedAttributeCount() const { return specifiedAttributeCount_; }
  int idAttributeIndex() const { return idAttributeIndex_; }

  // DtdHost
  void dtdStartDoctype(const char* name, const char* systemId, const char* publicId,
                       bool hasInternalSubset, Markup m) override;
  void dtdEndDoctype(Markup m) override;
  void dtdEntityDecl(const Entity& entity, Markup m) override;
  void dtdNotationDecl(const char* name, const char* systemId, const char* publicId,
                       Markup m) override;
  void dtdProcessingInstruction(const char* target, const char* data, Markup m) override;
  void dtdComment(const char* data, Markup m) override;
  void dtdDefault(Markup m) override;
  void dtdError(XML_Error code, const char* at) override;
  const char* dtdBase() override { return base(); }
  bool dtdReadExternal(const Entity* entity, const char* systemId, const char* publicId,
                       std::string& text, bool& read) override;
  const char* dtdExternalBase() override {
    return hasCapturedBase_ ? capturedBase_.c_str() : nullptr;
  }
  bool dtdNotStandalone() override;
  // InputMeter
  void creditInputTo(const char* at) override;

 private:
  enum class Step : uint8_t { Ok, NeedMore, Error };

  // A source of text being parsed: the input window, or the replacement
  // text of an internal entity.
  struct Cursor {
    const char* p;
    const char* end;
    bool final;  // nothing follows end
  };
  struct EntityFrame {
    Cursor cursor;
    OpenEntity entity;
    size_t depthAtStart;
  };
  // In namespace mode the name stack also holds, right after an open
  // element's name and its terminator, what the namespace scope keeps for
  // the element: one stack serves both, and plain mode's entries stay small.
  struct OpenElement {
    size_t nameOffset;  // raw name in elementNames_, zero-terminated, after a byte of its own
    size_t nameLength;
  };
  XML_Parser self();
  void* handlerArg() const { return handlerArg_; }

  // The markup of an event read from [begin, end). Events from replacement
  // text have no markup of their own and the position of the reference.
  Markup markupOf(const char* begin, const char* end) const {
    if (inEntity()) return {nullptr, nullptr, entityRefAt_};
    return {begin, end, begin};
  }
  // An event without markup of its own (namespace declarations, the end of
  // an empty element), positioned at `at`.
  Markup marklessAt(const char* at) const {
    return {nullptr, nullptr, inEntity() ? entityRefAt_ : at};
  }
  // Reports an event: calls handler, when installed, with m as the event
  // that XML_DefaultCurrent and the position queries describe; without it,
  // m's markup goes to the default handler.
  template <typename Handler, typename... Args>
  void emit(const Markup& m, Handler handler, Args... args) {
    if (handler) {
      beginEvent(m);
      handler(handlerArg(), args...);
      endEvent();
    } else if (m.begin) {
      reportDefault(m.begin, m.end);
    }
  }
  // Makes m the event that the position queries and XML_DefaultCurrent
  // describe. Markup of its own always starts where the event is, and an
  // event without it has a null end, so two pointers say it all.
  void beginEvent(const Markup& m) { event_ = {m.at, m.end}; }
  // Only at counts once an event is over: end is left as it is.
  void endEvent() { event_.at = nullptr; }
  int callExternalEntityRef(const Markup& m, const char* context, const char* base,
                            const char* systemId, const char* publicId);
  void reportDefault(const char* begin, const char* end);
  void passToDefault(const char* begin, const char* end);

  // Records the error (the first one only) and its position; always false.
  bool fail(XML_Error code, const char* at);
  // The same, for a step to return.
  Step error(XML_Error code, const char* at) {
    fail(code, at);
    return Step::Error;
  }
  // A token held whole, [begin, end), that is longer than a token may be:
  // the document fails at its start, however the input was split. A start
  // tag also counts what is kept for each of its attributes.
  bool tooLarge(const char* begin, const char* end, size_t attributes = 0) const {
    return static_cast<uint64_t>(end - begin) + attributes * kHeldPerAttribute > maxTokenSize;
  }
  // About what an attribute of a start tag holds besides its bytes: its slot,
  // the two pointers that the handler receives, and its entry in the
  // duplicate check. Counted against the token size, it keeps a tag of many
  // short attributes from holding many times the largest token.
  static constexpr uint64_t kHeldPerAttribute = 128;
  // The input ends inside a token: wait for more, or at the end of the
  // input, report the token unclosed.
  Step needMore(const Cursor& c) {
    return c.final ? error(XML_ERROR_UNCLOSED_TOKEN, c.end) : Step::NeedMore;
  }

  // parser.cpp: input and encodings
  XML_Status feed(const char* data, size_t len, bool final);
  XML_Status feedUtf8(const char* data, size_t len, bool final);
  XML_Status feedChoosingPage(const char* data, size_t len, bool final);
  bool choosePage(const unsigned char* in, size_t n, bool final);
  void readPage(const NamedEncoding& page);
  XML_Status feedTranscoded(const unsigned char* data, size_t len, bool final);
  bool decodeToText(const unsigned char* in, size_t n, size_t* decoded);
  XML_Status feedBuffered(bool final);
  XML_Status feedDetected(const char* data, size_t len, bool final);
  bool detect(const unsigned char* head, size_t n, bool final, size_t* bomLength);
  bool runWindow(const char* begin, const char* end, bool final, const char** consumed,
                 XML_Error inputError = XML_ERROR_NONE);
  bool keepText(const char* from, const char* end);
  bool keepPartialToken(size_t n);
  XML_Status switchEncoding(const char* rest, const char* end, bool final, bool inTextBuffer);
  bool chooseDeclaredEncoding(std::string_view name, const char* at);
  bool readIn(const NamedEncoding& named, const char* at);
  uint64_t inputLength(const char* begin, const char* end) const;
  bool useUnknownEncoding(std::string_view name, const char* at);
  void finishPosition(const char* consumed);
  TextPosition positionOf(const char* at);
  void markPosition(const char* at);

  // content.cpp: the document state machine
  bool parseTokens(Cursor& window);
  Step tagsAndText(Cursor& c) {
    return namespaces_ ? tagsAndTextIn<true>(c) : tagsAndTextIn<false>(c);
  }
  template <bool namespaceMode>
  Step tagsAndTextIn(Cursor& c);
  Step step(Cursor& c);
  Step xmlDeclaration(Cursor& c);
  Step markup(Cursor& c);
  Step textRun(Cursor& c, bool cdata, const char* from);
  Step scanChars(Cursor& c, const char* p, char stop, const char*& found);
  Step prologSpace(Cursor& c);
  Step startTag(Cursor& c) {
    return namespaces_ ? startTagInMode<true>(c) : startTagInMode<false>(c);
  }
  // For a caller built for one mode, such as the content loop. Whether the
  // document declares attribute lists is asked at every tag: a handler may
  // read declarations at any time.
  template <bool namespaceMode>
  Step startTagInMode(Cursor& c) {
    return dtd_->attributeLists.empty() ? startTagIn<namespaceMode, false>(c)
                                        : startTagIn<namespaceMode, true>(c);
  }
  template <bool namespaceMode, bool attributeLists>
  Step startTagIn(Cursor& c);
  struct ValueScan {
    Step step;
    const char* end;
    bool plain;
  };
  [[gnu::noinline]] ValueScan scanAttributeValue(Cursor& c, const char* v, char quote);
  Step endTag(Cursor& c);
  struct InnermostEnd {
    const char* end;
    const char* name;
  };
  InnermostEnd innermostEndTag(const Cursor& c) const;
  template <bool namespaceMode>
  bool quickEndTag(Cursor& c);
  [[gnu::noinline]] Step endTagSlow(Cursor& c);
  bool received(SkippedMarkup kind) const;
  Step skipAhead(Cursor& c, const char* checkedFrom, SkippedMarkup kind, ptrdiff_t keep);
  Step comment(Cursor& c);
  Step commentFrom(Cursor& c, const char* begin, const char* q);
  Step processingInstruction(Cursor& c);
  Step instructionDataFrom(Cursor& c, const char* begin, std::string_view target,
                           const char* dataBegin, const char* q);
  Step reportInstruction(Cursor& c, const char* begin, std::string_view target,
                         const char* dataBegin, const char* close);
  Step cdataSection(Cursor& c);
  Step doctype(Cursor& c);
  Step reference(Cursor& c);
  // What quickReference did with the reference at c.p: delivered it, or
  // found the declared entity that it names (it ends `length` bytes on), or
  // neither, when reference reads it.
  struct QuickReference {
    bool taken = false;
    Entity* declared = nullptr;
    size_t length = 0;
  };
  QuickReference quickReference(Cursor& c);
  // The reference at c.p, which names the declared entity `entity` and ends
  // at after. Out of line: the content loop and reference share it.
  [[gnu::noinline]] Step declaredReference(Cursor& c, Entity& entity, const char* after);
  // Reports the reference [amp, after) in content, resolved as r, and
  // reads what it refers to. Inlined into its callers: a call of its own
  // was a good part of the cost of a reference to an internal entity.
  [[gnu::always_inline]] inline Step entityReference(const char* amp, Resolution r,
                                                     const char* after);
  // A reference to an external parsed entity, which the handler reads.
  [[gnu::noinline]] Step externalEntityReference(const char* amp, const char* after,
                                                 const Entity& entity);
  bool finishFrame();
  bool finishInput(const char* end);
  bool captureDtdText(const char* begin, const char* end);
  // Reports text s of len bytes, read from the markup [rawBegin, rawEnd).
  void deliverText(const char* s, size_t len, const char* rawBegin, const char* rawEnd) {
    if (inEntity()) {
      deliverTextSlow(s, len, rawBegin, rawEnd);
    } else {
      deliverDocumentText(s, len, rawBegin, rawEnd);
    }
  }
  // The same for text of the document entity, outside entity text, as in
  // the content loop, which need not ask.
  void deliverDocumentText(const char* s, size_t len, const char* rawBegin, const char* rawEnd) {
    // The usual case: to a handler, in one call.
    if (handlers.characterData && len > 0 && len <= INT_MAX) {
      emit(Markup{rawBegin, rawEnd, rawBegin}, handlers.characterData, s, static_cast<int>(len));
    } else {
      deliverTextSlow(s, len, rawBegin, rawEnd);
    }
  }
  void deliverTextSlow(const char* s, size_t len, const char* rawBegin, const char* rawEnd);
  // Hands text that m describes to the character-data handler, which must be
  // installed, in pieces of at most INT_MAX bytes.
  void callCharacterData(const Markup& m, const char* s, size_t len) {
    for (; len > INT_MAX; s += INT_MAX, len -= INT_MAX) emit(m, handlers.characterData, s, INT_MAX);
    emit(m, handlers.characterData, s, static_cast<int>(len));
  }
  bool inEntity() const { return !frames_.empty(); }
  Step acceptNonAscii(Cursor& c, const char*& p);
  bool incompleteChar(const char* p, const char* end);
  Step failSyntax(const char* at, const char* end, XML_Error code);
  Step scanName(Cursor& c, const char*& p, XML_Error noName);
  Step scanNameSlow(Cursor& c, const char*& p, const char* q, bool first, XML_Error noName);
  const char* terminatedData(const char* begin, const char* end, std::string& out);
  char* ownWritable(const char* begin, size_t length);
  [[gnu::cold]] XML_Error normalizeLongValue(AttributeValueContext context, const char* tagBegin,
                                             const char* begin, const char* end,
                                             const char** culprit);
  void longTagAttributes(const char* tag, char* writable, const char** specified);
  bool repeatsAttribute(std::string_view name);
  template <bool namespaceMode, bool attributeLists>
  [[gnu::noinline]] void recordTagShape(uint16_t& entry, bool sameElement, size_t nameLength,
                                        const Cursor& c, const ElementAttributes* decls);
  void indexAttributeNames(size_t size);
  char* buildAttributes(const char* tagBegin, const char* tagEnd, size_t nameLength,
                        const ElementAttributes* decls, size_t roomAfterName);
  std::span<const size_t> attributeNameLengths();
  template <bool namespaceMode>
  bool reportStartElement(const char* tagBegin, const char* tagEnd, size_t rawLength,
                          const ElementAttributes* decls, bool empty);
  void reportStartNamespaces(const char* at, NamespaceScope& scope);
  void reportEndNamespaces(const char* at, std::span<const char* const> prefixes);
  void reportEndElement(const char* begin, const char* end);
  static NamespaceScope::OpenElement scopedAfter(const char* name, size_t nameLength);
  void popElement();

  void* userData_ = nullptr;
  bool parserAsHandlerArg_ = false;
  // The user data, or the parser itself: read for every event, so kept ready.
  void* handlerArg_ = nullptr;
  bool constructed_ = false;
  EntityKind kind_ = EntityKind::Document;
  Phase phase_ = Phase::Start;
  Parser* parent_ = nullptr;
  unsigned entityDepth_ = 0;  // external entity parsers between this one and the document
  // The DTD: a document parser's own, held here rather than allocated; an
  // entity parser's is its parent's, which outlives it.
  std::optional<Dtd> ownDtd_;
  Dtd* dtd_ = nullptr;
  bool namespaces_ = false;
  char separator_ = 0;
  std::unique_ptr<NamespaceScope> nsScope_;

  // Encoding.
  std::string forcedEncoding_;
  bool hasForcedEncoding_ = false;
  bool detected_ = false;
  bool transcoding_ = false;  // input goes through transcoder_
  // What the input is read in (for a custom encoding: what was detected).
  NamedEncoding input_ = builtinEncoding(Encoding::Utf8);
  bool utf8Bom_ = false;
  bool encodingSwitch_ = false;  // the XML declaration chose another encoding
  Transcoder transcoder_;
  // Input bytes not yet decoded: the first bytes until they tell the
  // encoding, then a character that the end of a call cut short.
  std::vector<unsigned char> raw_;
  // When the transcoder records widths: the input bytes of each character
  // in buf_, at the offset of its first UTF-8 byte.
  std::vector<uint8_t> widths_;
  // The code page of an EBCDIC entity is still to be chosen from its first
  // bytes, which are looked at again once there are this many.
  bool choosingPage_ = false;
  size_t pageChoiceWaitsFor_ = 0;

  // Text buffer: UTF-8 text not yet consumed is [bufBegin_, bufEnd_).
  TextBuffer buf_;
  size_t bufBegin_ = 0;
  size_t bufEnd_ = 0;
  size_t deferUntil_ = 0;        // a partial token waits for this many buffered bytes
  ReusableArray<char> staging_;  // lent by getBuffer while input is decoded
  size_t stagingStart_ = 0;      // where in staging_ the lent bytes start
  bool lentStaging_ = false;

  // Positions: pos_ describes posAt_, a point in the current window.
  const char* windowBegin_ = nullptr;
  const char* windowEnd_ = nullptr;
  TextPosition windowPos_;
  TextPosition pos_;
  const char* posAt_ = nullptr;
  // Positions in the window, in order, from which a walk may start: the
  // text before each may have been released.
  struct PositionMark {
    const char* at;
    TextPosition pos;
  };
  std::vector<PositionMark> positionMarks_;
  // The start tag in the window whose end has been looked for, and whether
  // the window holds it.
  const char* tagEndScannedFor_ = nullptr;
  bool tagEndsInWindow_ = false;

  XML_Error error_ = XML_ERROR_NONE;
  TextPosition errorPos_;

  // Input for the expansion budget: text consumed before the current window,
  // how much of it the budget has been told of, and whether this parser reads
  // an external entity again (its input is then charged as produced).
  uint64_t consumedBeforeWindow_ = 0;
  uint64_t credited_ = 0;
  bool nextReadRepeats_ = false;  // for the entity parser the handler creates now
  bool finished_ = false;

  std::string base_;
  bool hasBase_ = false;
  std::string xmlVersion_ = "1.0";  // of the document entity

  // Document state.
  bool inCdata_ = false;
  SkippedMarkup skipping_ = SkippedMarkup::None;  // resumed at the start of the next input
  // The open elements; a document as deep as most makes no allocation for
  // them.
  static constexpr size_t kFirstElementDepth = 16;
  FirstBlock<OpenElement, kFirstElementDepth> firstElements_;
  FirstBlockVector<OpenElement, kFirstElementDepth> elements_{
      FirstBlockAllocator<OpenElement, kFirstElementDepth>(firstElements_)};
  // Every document fills the names of its open elements and the attribute
  // arrays below, and a small one no more than their first storage, which
  // the parser then holds itself.
  ReusableArray<char, FirstStorage::Inline> elementNames_;
  std::vector<EntityFrame> frames_;
  const char* entityRefAt_ = nullptr;  // the outermost reference being expanded
  ReferenceCache references_;          // of quickReference
  const char* doctypeAt_ = nullptr;    // the document type declaration being read
  DoctypeScan doctypeScan_;            // how far its end has been looked for
  // The event being reported: at is null when there is none; end is null
  // when it has no markup of its own, which is otherwise [at, end).
  struct CurrentEvent {
    const char* at = nullptr;
    const char* end = nullptr;
  };
  CurrentEvent event_;

  // Start tag scratch space, reused.
  ReusableArray<char> tagText_;  // names and values of a long start tag, terminated
  // A specified attribute, where the tag lies: its name and its value as
  // written, each followed there by the byte that the copy of the tag
  // terminates.
  struct AttributeSlot {
    // The name and the value side by side, as in the attribute array that
    // is built from them.
    const char* name;
    const char* value;
    const char* nameEnd;
    const char* valueEnd;
    // Its index in the element's declared attributes, or -1: set only when
    // the element has declared attributes.
    int32_t declared;
    // Where its normalized value starts in normalizedValues_, or kAsWritten
    // for a value used as written. 32 bits, not a bool beside an offset: the
    // compiler must assume that a store of a bool may change any other
    // member, which the loop that fills the slots would then read again; and
    // a size_t would make the slot larger, which costs in every tag. A tag
    // whose normalized values reach kAsWritten bytes fails instead. Read
    // only once normalizedValues_ holds a value of the tag: the attributes
    // that a tag shape gives leave it unwritten until then.
    uint32_t normalizedOffset;
    static constexpr uint32_t kAsWritten = UINT32_MAX;
    bool normalized() const { return normalizedOffset != kAsWritten; }
    size_t nameLength() const { return static_cast<size_t>(nameEnd - name); }
  };
  ReusableArray<AttributeSlot, FirstStorage::Inline> attributes_;
  // Per declared attribute of the current tag's element: the index of the
  // specified attribute that gives it, or -1. All -1 between tags.
  std::vector<int32_t> specifiedSlot_;
  std::string normalizedValues_;  // zero-terminated values that differ from their literal
  ReusableArray<const char*, FirstStorage::Inline> atts_;
  ReusableArray<size_t> attNameLengths_;  // of the names in atts_, for the namespace scope
  // No attribute name of the tag has a colon or is xmlns: in namespace mode,
  // the scope has nothing to do with them.
  bool plainAttributeNames_ = true;
  // In namespace mode, for a tag whose names are not all plain: its names
  // are those of the shape it followed to its end, told to the scope. Set
  // with plainAttributeNames_ false, and read only then.
  NamespaceScope::SameNames sameNames_;
  // The duplicate check of a tag with many attributes: an open-addressed
  // index of the hash codes of its names, a power of two in size and at most
  // half full. A name is compared through its slot in attributes_, so the
  // index holds no copies; its storage is kept from tag to tag.
  struct AttributeNameEntry {
    size_t hash;
    size_t slot;  // index in attributes_ plus one; 0 for a free entry
  };
  ReusableArray<AttributeNameEntry> attNameIndex_;
  // The shapes of recent tags, and by a hash of the first bytes of a tag's
  // name, the two shapes that such tags followed last, the later one in the
  // low byte: each its index plus one, or 0 for none.
  static constexpr size_t kTagShapes = 32;
  static constexpr size_t kShapeEntries = 256;
  std::array<TagShape, kTagShapes> tagShapes_;
  // In namespace mode, for each shape bit k set when the names of its first
  // k attributes are plain (see isPlainAttributeName): bit 0 always, so that
  // the bit for the attributes a tag follows is read without a test.
  static_assert(TagShape::kAttributes < 8);
  std::array<uint8_t, kTagShapes> tagShapePlainNames_;
  // In namespace mode, for each shape the number it was last taken under,
  // counted by tagShapesTaken_ from 1: the names of a tag that follows it
  // to its end are those of the tags that followed it before. Left unset,
  // as the shapes are, until a shape is taken.
  std::array<uint64_t, kTagShapes> tagShapeSerials_;
  // In a document that declares attribute lists, for each shape taken for
  // an element with declared attributes, its bit set in
  // tagShapesWithDeclarations_: the declarations of the element, and for
  // each of its attributes the index of its declaration or -1, with a bit of
  // `tokens` set for one declared of a type other than CDATA, whose value a
  // space makes to normalize. A tag follows a shape only under the
  // declarations it was taken under. Unset until such a shape is taken.
  struct ShapeDeclarations {
    const ElementAttributes* decls;
    std::array<int32_t, TagShape::kAttributes> declared;
    uint8_t tokens;
  };
  std::array<ShapeDeclarations, kTagShapes> tagShapeDeclarations_;
  static_assert(kTagShapes <= 32);
  uint32_t tagShapesWithDeclarations_ = 0;
  uint64_t tagShapesTaken_ = 0;
  std::array<uint16_t, kShapeEntries> shapesOfName_{};
  uint8_t nextTagShape_ = 0;  // the one that a shape for other names takes
  int specifiedAttributeCount_ = 0;
  int idAttributeIndex_ = -1;
  std::string scratch_;  // comment and PI data
  std::string targetScratch_;

  // External DTD text of an ExternalDtd parser, and where a parent wants it.
  std::string* captureTarget_ = nullptr;
  std::string* pendingCapture_ = nullptr;
  std::string capturedBase_;  // the base of the entity parser that filled the capture
  bool hasCapturedBase_ = false;
  const char* captureBegin_ = nullptr;
};

}  // namespace ostrel

struct XML_ParserStruct final : ostrel::Parser {
  // The handler argument is bound here, where the parser is whole: an entity
  // parser may inherit the parser itself as its argument.
  template <typename... Args>
  explicit XML_ParserStruct(Args&&... args) : Parser(std::forward<Args>(args)...) {
    bindHandlerArg();
  }
};

namespace ostrel {

inline XML_Parser Parser::self() { return static_cast<XML_ParserStruct*>(this); }

// Scans a Name starting at p. On success p is past it. NeedMore when the
// input ends inside it; Error (reported) when p does not start a name: as
// a bad first character when a name character stands there, else as noName.
inline Parser::Step Parser::scanName(Cursor& c, const char*& p, XML_Error noName) {
  const char* q = p;
  if (q < c.end && hasClass(static_cast<unsigned char>(*q), kNameStart)) {
    q = skipAsciiNameChars(q + 1, c.end);
    // The common case: an ASCII name ended by an ASCII byte.
    if (q < c.end && static_cast<unsigned char>(*q) < 0x80) {
      p = q;
      return Step::Ok;
    }
  }
  // Through a copy: the caller's pointer, whose address is not taken, can
  // stay in a register in its loop.
  const char* at = p;
  const Step s = scanNameSlow(c, at, q, q == p, noName);
  p = at;
  return s;
}

// What the namespace scope keeps for an open element, from the name stack,
// where it follows the element's name and its terminator.
inline NamespaceScope::OpenElement Parser::scopedAfter(const char* name, size_t nameLength) {
  NamespaceScope::OpenElement scoped;
  std::memcpy(&scoped, name + nameLength + 1, sizeof scoped);
  return scoped;
}

// Takes the innermost element off the stack.
[[gnu::always_inline]] inline void Parser::popElement() {
  elementNames_.truncate(elements_.back().nameOffset - 1);
  elements_.pop_back();
  if (elements_.empty() && kind_ == EntityKind::Document) phase_ = Phase::Epilog;
}

// ETag ::= '</' Name S? '>'
// The usual end tag, at c.p: the name of the innermost open element followed
// by '>'. Where it ends and that name, zero-terminated on the stack; a null
// end for any other end tag.
[[gnu::always_inline]] inline Parser::InnermostEnd Parser::innermostEndTag(const Cursor& c) const {
  if (elements_.empty()) return {nullptr, nullptr};
  const OpenElement& top = elements_.back();
  const char* const name = elementNames_.data() + top.nameOffset;
  const char* const p = c.p + 2;
  if (static_cast<size_t>(c.end - p) <= top.nameLength ||
      !name_words::sameName(p, name, top.nameLength) || p[top.nameLength] != '>') {
    return {nullptr, nullptr};
  }
  return {p + top.nameLength + 1, name};
}

// The usual end tag in the content loop, reported there without a call.
// False, with nothing done, for any other end tag, which endTag reads. In
// namespace mode the scope gives the name reported, and ends the bindings
// the element made.
template <bool namespaceMode>
[[gnu::always_inline]] inline bool Parser::quickEndTag(Cursor& c) {
  const char* const tagBegin = c.p;
  const InnermostEnd tag = innermostEndTag(c);
  if (!tag.end || tooLarge(tagBegin, tag.end)) return false;
  c.p = tag.end;
  const Markup markup{tagBegin, tag.end, tagBegin};
  NamespaceScope* scope = namespaceMode ? nsScope_.get() : nullptr;
  if (scope) {
    const NamespaceScope::EndResult ended =
        scope->endElement(scopedAfter(tag.name, elements_.back().nameLength));
    emit(markup, handlers.endElement, ended.name);
    if (ended.unbound) reportEndNamespaces(tagBegin, nsScope_->endedPrefixes());
  } else {
    emit(markup, handlers.endElement, tag.name);
  }
  popElement();
  return true;
}

}  // namespace ostrel
