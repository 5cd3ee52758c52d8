// The C interface: argument checks, and no exception ever crosses it (a
// failed allocation becomes XML_ERROR_NO_MEMORY or a null result).

#include <atomic>
#include <climits>
#include <new>
#include <utility>

#include "ostrel.h"
#include "parser.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a predefined macro, Clang through __has_feature. That
// test sits in a nested #if because a compiler without __has_feature could not parse it within the
// same condition.
#define OSTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef OSTREL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

using ostrel::Parser;

namespace {

// The memory of the last parser freed, kept for the next one made: a program
// that reads one document after another, each with a parser of its own, then
// allocates no parser but the first, and the allocation of a parser's many
// kilobytes is a good part of the cost of a small document. One block at
// most is kept, for all threads, and given back when the library is
// unloaded or the program ends.
std::atomic<void*> spareParserMemory{nullptr};

// Under the address sanitizer the block is poisoned while it is kept, so
// that a parser used after it was freed is still caught.
void setKept([[maybe_unused]] void* memory, [[maybe_unused]] bool kept) {
#ifdef OSTREL_ADDRESS_SANITIZER
  if (kept) {
    ASAN_POISON_MEMORY_REGION(memory, sizeof(XML_ParserStruct));
  } else {
    ASAN_UNPOISON_MEMORY_REGION(memory, sizeof(XML_ParserStruct));
  }
#endif
}

// Frees the kept block when static objects are destroyed. The atomic itself has no destructor to
// run, so a parser freed even later can still use it.
struct SpareParserMemoryRelease {
  ~SpareParserMemoryRelease() {
    if (void* spare = spareParserMemory.exchange(nullptr, std::memory_order_acquire)) {
      // The block must be accessible again before it goes back to the allocator.
      setKept(spare, false);
      ::operator delete(spare);
    }
  }
} spareParserMemoryRelease;

// The block comes from the plain operator new, whose alignment the parser's
// members must not exceed.
static_assert(alignof(XML_ParserStruct) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// Returns raw memory, not a parser: the caller constructs in it. Throws std::bad_alloc when
// nothing is kept and the allocation fails.
void* parserMemory() {
  // The exchange empties the slot in the same step as it reads it, so two threads creating parsers
  // at once can never get the same block. Acquire pairs with the release in releaseParserMemory:
  // what the freeing thread did to the block is finished before it is reused here.
  if (void* spare = spareParserMemory.exchange(nullptr, std::memory_order_acquire)) {
    setKept(spare, false);
    return spare;
  }
  return ::operator new(sizeof(XML_ParserStruct));
}

// Takes memory in which no parser lives any more, either destroyed or never fully constructed.
// With the slot empty the block is kept; otherwise it is deleted. Freeing parsers A and then B,
// with no creation in between, keeps A's block and deletes B's.
void releaseParserMemory(void* memory) {
  // Poison before publishing: once the block is in the slot, another thread may take it and build
  // a parser there, and poisoning it afterwards would hit that live parser.
  setKept(memory, true);
  // The exchange needs a variable for the expected value, and overwrites it with the slot's
  // content on failure, so it is not read again.
  void* none = nullptr;
  if (!spareParserMemory.compare_exchange_strong(none, memory, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
    setKept(memory, false);
    ::operator delete(memory);
  }
}

// The destructor has to finish first, since the memory may belong to another thread's new parser
// as soon as it is released.
void destroy(XML_Parser parser) {
  parser->~XML_ParserStruct();
  releaseParserMemory(parser);
}

// Builds a parser in kept or new memory, forwarding the arguments to whichever XML_ParserStruct
// constructor matches them. Every failure handled here gives the memory back and returns null.
template <typename... Args>
XML_Parser create(Args&&... args) {
  // Declared outside the try block so that the handler can tell the two failures apart: still null
  // when getting the memory threw, set when the constructor did.
  void* memory = nullptr;
  try {
    memory = parserMemory();
    XML_Parser p = new (memory) XML_ParserStruct(std::forward<Args>(args)...);
    // Here the constructor has completed, so the object needs its destructor as well as the
    // release of its memory.
    if (!p->valid()) {
      destroy(p);
      return nullptr;
    }
    return p;
  } catch (const std::bad_alloc&) {
    // When a constructor throws, the language has already destroyed the members built so far. Only
    // the raw memory is left to give back; calling destroy here would run the destructor on an
    // object that never existed.
    if (memory) releaseParserMemory(memory);
    return nullptr;
  }
}

// Runs a parse call and turns a failed allocation into an error noted in the parser, so that the
// caller gets a status instead of an exception.
template <typename Call>
XML_Status guarded(XML_Parser parser, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    parser->noteOutOfMemory();
    return XML_STATUS_ERROR;
  }
}

// Made from the same list as the XML_Error enum, so a code is the index of its message: 0 gives
// "no error", 1 "out of memory". A code added to the list extends both.
const char* const kErrorMessages[] = {
#define OSTREL_ERROR_MESSAGE(code, message) message,
    OSTREL_ERROR_LIST(OSTREL_ERROR_MESSAGE)
#undef OSTREL_ERROR_MESSAGE
};

constexpr int kErrorCount = static_cast<int>(sizeof kErrorMessages / sizeof kErrorMessages[0]);

}  // namespace

extern "C" {

XML_Parser XML_ParserCreate(const XML_Char* encoding) { return create(encoding, false, '\0'); }

XML_Parser XML_ParserCreateNS(const XML_Char* encoding, XML_Char namespaceSeparator) {
  return create(encoding, true, namespaceSeparator);
}

XML_Parser XML_ExternalEntityParserCreate(XML_Parser parser, const XML_Char* context,
                                          const XML_Char* encoding) {
  if (!parser) return nullptr;
  // Passing the parser by reference selects the constructor for entity parsers, not the one that
  // takes only an encoding.
  return create(*parser, context, encoding);
}

void XML_ParserFree(XML_Parser parser) {
  if (parser) destroy(parser);
}

void XML_SetUserData(XML_Parser parser, void* userData) { parser->setUserData(userData); }

void* XML_GetUserData(XML_Parser parser) { return parser->userData(); }

void XML_UseParserAsHandlerArg(XML_Parser parser) { parser->useParserAsHandlerArg(); }

XML_Status XML_SetBase(XML_Parser parser, const XML_Char* base) {
  // Not run through guarded: a failure here is told by the status alone and is not noted in the
  // parser as a parse error.
  try {
    parser->setBase(base);
    return XML_STATUS_OK;
  } catch (const std::bad_alloc&) {
    return XML_STATUS_ERROR;
  }
}

const XML_Char* XML_GetBase(XML_Parser parser) { return parser->base(); }

int XML_SetParamEntityParsing(XML_Parser parser, XML_ParamEntityParsing parsing) {
  if (parsing < XML_PARAM_ENTITY_PARSING_NEVER || parsing > XML_PARAM_ENTITY_PARSING_ALWAYS) {
    return 0;
  }
  parser->paramEntityParsing = parsing;
  return 1;
}

XML_Status XML_SetEntityExpansionLimits(XML_Parser parser, unsigned long long thresholdBytes,
                                        double maxAmplification) {
  // Written as a negation so that NaN, for which every comparison is false, is refused along with
  // factors such as 0.5. Exactly 1.0 is accepted.
  if (!(maxAmplification >= 1.0)) return XML_STATUS_ERROR;
  // The budget belongs to the DTD, not to the parser, so the new limits also hold for the entity
  // parsers that share it.
  ostrel::ExpansionBudget& budget = parser->dtd().budget;
  budget.threshold = thresholdBytes;
  budget.factor = maxAmplification;
  return XML_STATUS_OK;
}

XML_Status XML_SetMaxTokenSize(XML_Parser parser, unsigned long long maxBytes) {
  if (maxBytes == 0) return XML_STATUS_ERROR;
  parser->maxTokenSize = maxBytes;
  return XML_STATUS_OK;
}

void XML_SetElementHandler(XML_Parser parser, XML_StartElementHandler start,
                           XML_EndElementHandler end) {
  parser->handlers.startElement = start;
  parser->handlers.endElement = end;
}

void XML_SetCharacterDataHandler(XML_Parser parser, XML_CharacterDataHandler handler) {
  parser->handlers.characterData = handler;
}

void XML_SetProcessingInstructionHandler(XML_Parser parser,
                                         XML_ProcessingInstructionHandler handler) {
  parser->handlers.processingInstruction = handler;
}

void XML_SetCommentHandler(XML_Parser parser, XML_CommentHandler handler) {
  parser->handlers.comment = handler;
}

void XML_SetCdataSectionHandler(XML_Parser parser, XML_StartCdataSectionHandler start,
                                XML_EndCdataSectionHandler end) {
  parser->handlers.startCdata = start;
  parser->handlers.endCdata = end;
}

void XML_SetDefaultHandler(XML_Parser parser, XML_DefaultHandler handler) {
  parser->handlers.defaultHandler = handler;
}

void XML_SetDoctypeDeclHandler(XML_Parser parser, XML_StartDoctypeDeclHandler start,
                               XML_EndDoctypeDeclHandler end) {
  parser->handlers.startDoctype = start;
  parser->handlers.endDoctype = end;
}

void XML_SetEntityDeclHandler(XML_Parser parser, XML_EntityDeclHandler handler) {
  parser->handlers.entityDecl = handler;
}

void XML_SetNotationDeclHandler(XML_Parser parser, XML_NotationDeclHandler handler) {
  parser->handlers.notationDecl = handler;
}

void XML_SetNamespaceDeclHandler(XML_Parser parser, XML_StartNamespaceDeclHandler start,
                                 XML_EndNamespaceDeclHandler end) {
  parser->handlers.startNamespace = start;
  parser->handlers.endNamespace = end;
}

void XML_SetNotStandaloneHandler(XML_Parser parser, XML_NotStandaloneHandler handler) {
  parser->handlers.notStandalone = handler;
}

void XML_SetExternalEntityRefHandler(XML_Parser parser, XML_ExternalEntityRefHandler handler) {
  parser->handlers.externalEntityRef = handler;
}

void XML_SetUnknownEncodingHandler(XML_Parser parser, XML_UnknownEncodingHandler handler,
                                   void* encodingHandlerData) {
  parser->handlers.unknownEncoding = handler;
  parser->handlers.unknownEncodingData = encodingHandlerData;
}

XML_Status XML_Parse(XML_Parser parser, const char* s, int len, int isFinal) {
  // The sign is checked before the cast, which would turn -1 into a huge size_t. A null s with
  // length 0 passes, so a document can be ended by a final call without bytes.
  if (len < 0 || (len > 0 && !s)) return parser->rejectArgument();
  return guarded(parser, [&] { return parser->parse(s, static_cast<size_t>(len), isFinal != 0); });
}

void* XML_GetBuffer(XML_Parser parser, int len) {
  if (len < 0) {
    // Null also stands for a failed allocation, so the reason is left in the parser for the caller
    // to query.
    parser->rejectArgument();
    return nullptr;
  }
  try {
    return parser->getBuffer(static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    parser->noteOutOfMemory();
    return nullptr;
  }
}

XML_Status XML_ParseBuffer(XML_Parser parser, int len, int isFinal) {
  // Only the sign can be judged here; how much was lent is known to the parser.
  if (len < 0) return parser->rejectArgument();
  return guarded(parser,
                 [&] { return parser->parseBuffer(static_cast<size_t>(len), isFinal != 0); });
}

void XML_DefaultCurrent(XML_Parser parser) { parser->defaultCurrent(); }

XML_Error XML_GetErrorCode(XML_Parser parser) { return parser->errorCode(); }

const XML_Char* XML_ErrorString(XML_Error code) {
  const int index = static_cast<int>(code);
  // A caller can cast any integer to the enum, so both ends are checked; kErrorCount itself is
  // already one past the last message.
  if (index < 0 || index >= kErrorCount) return nullptr;
  return kErrorMessages[index];
}

XML_Size XML_GetCurrentLineNumber(XML_Parser parser) {
  return static_cast<XML_Size>(parser->currentLine());
}

XML_Size XML_GetCurrentColumnNumber(XML_Parser parser) {
  return static_cast<XML_Size>(parser->currentColumn());
}

XML_Index XML_GetCurrentByteIndex(XML_Parser parser) {
  return static_cast<XML_Index>(parser->currentByteIndex());
}

int XML_GetCurrentByteCount(XML_Parser parser) { return parser->currentByteCount(); }

int XML_GetSpecifiedAttributeCount(XML_Parser parser) { return parser->specifiedAttributeCount(); }

int XML_GetIdAttributeIndex(XML_Parser parser) { return parser->idAttributeIndex(); }

const XML_Feature* XML_GetFeatureList(void) {
  // The limits are the built-in defaults. Values set on a parser by XML_SetMaxTokenSize or
  // XML_SetEntityExpansionLimits do not show up here.
  static const XML_Feature features[] = {
      {XML_FEATURE_SIZEOF_XML_CHAR, "sizeof(XML_Char)", static_cast<long>(sizeof(XML_Char))},
      {XML_FEATURE_NS, "XML_NS", 0},
      {XML_FEATURE_DTD, "XML_DTD", 0},
      {XML_FEATURE_MAX_AMPLIFICATION, "XML_ENTITY_MAX_AMPLIFICATION",
       static_cast<long>(ostrel::ExpansionBudget::kDefaultFactor)},
      {XML_FEATURE_AMPLIFICATION_THRESHOLD_BYTES, "XML_ENTITY_AMPLIFICATION_THRESHOLD",
       static_cast<long>(ostrel::ExpansionBudget::kDefaultThreshold)},
      {XML_FEATURE_REFERENCE_COST_BYTES, "XML_ENTITY_REFERENCE_COST",
       static_cast<long>(ostrel::ExpansionBudget::kReferenceCost)},
      {XML_FEATURE_MAX_TOKEN_SIZE, "XML_MAX_TOKEN_SIZE",
       static_cast<long>(Parser::kDefaultMaxTokenSize)},
      {XML_FEATURE_MAX_ENTITY_DEPTH, "XML_MAX_ENTITY_DEPTH",
       static_cast<long>(Parser::kMaxEntityDepth)},
      {XML_FEATURE_END, nullptr, 0},
  };
  return features;
}

const XML_Char* XML_OstrelVersion(void) {
// Two levels are needed because # does not expand its argument: the outer macro first turns
// OSTREL_MAJOR_VERSION into 1, and the inner one quotes that. A single level would yield the
// macro's name as text.
#define OSTREL_STRINGIFY2(x) #x
#define OSTREL_STRINGIFY(x) OSTREL_STRINGIFY2(x)
  // Adjacent literals are joined at compile time, here into "ostrel 1.0.0".
  return "ostrel " OSTREL_STRINGIFY(OSTREL_MAJOR_VERSION) "." OSTREL_STRINGIFY(
      OSTREL_MINOR_VERSION) "." OSTREL_STRINGIFY(OSTREL_MICRO_VERSION);
}

}  // extern "C"
