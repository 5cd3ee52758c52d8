/* ostrel: a streaming, callback-driven XML 1.0 parser with a C interface.
 *
 * Use: create a parser, install handlers, feed the document in pieces with
 * XML_Parse (or XML_GetBuffer and XML_ParseBuffer), the last piece marked
 * final; the handlers are called as the parts of the document are recognised.
 * Then read the result and free the parser. The manual page ostrel(3) shows
 * the whole loop; the examples/ directory of the source has programs.
 *
 * Lifetime of pointers handed to handlers: every string and array passed to a
 * handler (names, attribute arrays, text runs, identifiers, values) is owned by
 * the parser and valid only until that handler returns. Copy what you keep.
 * Strings are UTF-8 and zero-terminated, except text runs passed with a length.
 * Strings passed to the library are copied when it keeps them, unless a
 * comment says otherwise.
 *
 * Threads: parsers share no state that changes (decoding tables are built once,
 * safely from any thread, on first use). Each parser belongs to one thread at
 * a time, together with the entity parsers created from it; parsers of
 * different threads run at the same time without any locking. Handlers are
 * called on the calling thread, inside XML_Parse or XML_ParseBuffer.
 *
 * Every function that takes an XML_Parser needs a parser that was created and
 * not yet freed, unless its comment allows NULL.
 */
#ifndef OSTREL_H
#define OSTREL_H

#include <stddef.h>

/* Marks the functions that the shared library exports. */
#if defined(OSTREL_BUILDING_LIBRARY)
#define OSTREL_API __attribute__((visibility("default")))
#else
#define OSTREL_API
#endif

/* The version of this header; XML_OstrelVersion gives the library's. */
#define OSTREL_MAJOR_VERSION 1
#define OSTREL_MINOR_VERSION 0
#define OSTREL_MICRO_VERSION 0
/* Compares as an integer: 1.2.3 is 10203. */
#define OSTREL_VERSION_NUMBER \
  (OSTREL_MAJOR_VERSION * 10000 + OSTREL_MINOR_VERSION * 100 + OSTREL_MICRO_VERSION)

#ifdef __cplusplus
extern "C" {
#endif

/* One parser: an opaque handle, from XML_ParserCreate until XML_ParserFree. */
typedef struct XML_ParserStruct* XML_Parser;
/* One byte of UTF-8 text. */
typedef char XML_Char;
/* Line and column numbers. */
typedef unsigned long XML_Size;
/* Byte offsets into the input. */
typedef long XML_Index;

/* The result of the calls that can fail. */
enum XML_Status { XML_STATUS_ERROR = 0, XML_STATUS_OK = 1 };

/* Why a parse failed, as XML_GetErrorCode gives it: one code per distinct
 * problem, each with a short message from XML_ErrorString. The list makes the
 * enum and the messages; XML_ERROR_NONE is 0. Values never change: new codes
 * are added at the end. */
#define OSTREL_ERROR_LIST(X)                                                                  \
  X(XML_ERROR_NONE, "no error")                                                               \
  X(XML_ERROR_NO_MEMORY, "out of memory")                                                     \
  X(XML_ERROR_SYNTAX, "syntax error")                                                         \
  X(XML_ERROR_NO_ELEMENTS, "no root element")                                                 \
  X(XML_ERROR_INVALID_CHAR, "invalid character")                                              \
  X(XML_ERROR_INVALID_BYTES, "invalid byte sequence for the encoding")                        \
  X(XML_ERROR_PARTIAL_CHAR, "incomplete character at end of input")                           \
  X(XML_ERROR_UNCLOSED_TOKEN, "unclosed markup at end of input")                              \
  X(XML_ERROR_UNCLOSED_ELEMENT, "element not closed at end of input")                         \
  X(XML_ERROR_UNCLOSED_CDATA_SECTION, "unclosed CDATA section")                               \
  X(XML_ERROR_TAG_MISMATCH, "mismatched end tag")                                             \
  X(XML_ERROR_DUPLICATE_ATTRIBUTE, "duplicate attribute")                                     \
  X(XML_ERROR_JUNK_AFTER_DOC_ELEMENT, "junk after root element")                              \
  X(XML_ERROR_TEXT_OUTSIDE_ROOT, "text outside the root element")                             \
  X(XML_ERROR_CDATA_END_IN_TEXT, "']]>' in character data")                                   \
  X(XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, "'--' inside comment")                                \
  X(XML_ERROR_RESERVED_PI_TARGET, "reserved processing instruction target")                   \
  X(XML_ERROR_MISPLACED_XML_DECL, "XML declaration not at start of entity")                   \
  X(XML_ERROR_BAD_XML_DECL, "malformed XML declaration")                                      \
  X(XML_ERROR_BAD_TEXT_DECL, "malformed text declaration")                                    \
  X(XML_ERROR_UNKNOWN_ENCODING, "unknown encoding")                                           \
  X(XML_ERROR_INCORRECT_ENCODING, "encoding declaration does not match the input")            \
  X(XML_ERROR_UNDEFINED_ENTITY, "undefined entity")                                           \
  X(XML_ERROR_RECURSIVE_ENTITY_REF, "recursive entity reference")                             \
  X(XML_ERROR_UNPARSED_ENTITY_REF, "reference to unparsed entity")                            \
  X(XML_ERROR_EXTERNAL_ENTITY_IN_ATTRIBUTE, "external entity reference in attribute")         \
  X(XML_ERROR_LT_IN_ATTRIBUTE, "'<' in attribute value")                                      \
  X(XML_ERROR_BAD_CHAR_REF, "reference to invalid character")                                 \
  X(XML_ERROR_ENTITY_NOT_BALANCED, "entity replacement text is not well-formed")              \
  X(XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP,                                                     \
    "parameter entity reference inside markup in internal subset")                            \
  X(XML_ERROR_DTD_SYNTAX, "syntax error in document type declaration")                        \
  X(XML_ERROR_NOT_STANDALONE, "document is not standalone")                                   \
  X(XML_ERROR_EXTERNAL_ENTITY_HANDLING, "error in external entity")                           \
  X(XML_ERROR_ENTITY_EXPANSION_LIMIT, "entity expansion limit exceeded")                      \
  X(XML_ERROR_UNBOUND_PREFIX, "unbound namespace prefix")                                     \
  X(XML_ERROR_EMPTY_PREFIX_BINDING, "namespace prefix bound to empty name")                   \
  X(XML_ERROR_RESERVED_PREFIX_XML, "prefix 'xml' bound to the wrong namespace")               \
  X(XML_ERROR_RESERVED_PREFIX_XMLNS, "prefix 'xmlns' declared or used")                       \
  X(XML_ERROR_RESERVED_NAMESPACE_URI, "reserved namespace name bound to another prefix")      \
  X(XML_ERROR_BAD_QNAME, "malformed qualified name")                                          \
  X(XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "duplicate attribute after namespace processing") \
  X(XML_ERROR_INVALID_ARGUMENT, "invalid argument")                                           \
  X(XML_ERROR_FINISHED, "parsing already finished")                                           \
  X(XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, "attribute value not quoted")                         \
  X(XML_ERROR_MISSING_EQUALS, "missing '=' after attribute name")                             \
  X(XML_ERROR_MISSING_SPACE_BETWEEN_ATTRIBUTES, "no white space between attributes")          \
  X(XML_ERROR_BAD_NAME_START, "invalid character at the start of a name")                     \
  X(XML_ERROR_AMPERSAND_NOT_REFERENCE, "'&' not starting a reference")                        \
  X(XML_ERROR_REFERENCE_WITHOUT_SEMICOLON, "reference not ended by ';'")                      \
  X(XML_ERROR_BAD_CHAR_REF_SYNTAX, "malformed character reference")                           \
  X(XML_ERROR_LT_NOT_MARKUP, "'<' not starting markup")                                       \
  X(XML_ERROR_BAD_DECLARATION_START, "'<!' not starting a comment, CDATA section or DOCTYPE") \
  X(XML_ERROR_END_TAG_NAME_MISSING, "end tag name missing")                                   \
  X(XML_ERROR_BAD_END_TAG, "'>' expected after end tag name")                                 \
  X(XML_ERROR_END_TAG_WITHOUT_START, "end tag without start tag")                             \
  X(XML_ERROR_BAD_PI_TARGET, "invalid processing instruction target")                         \
  X(XML_ERROR_SLASH_NOT_ENDING_TAG, "'/' not followed by '>'")                                \
  X(XML_ERROR_BAD_CHAR_IN_START_TAG, "character not allowed in start tag")                    \
  X(XML_ERROR_MISPLACED_DOCTYPE, "document type declaration not allowed here")                \
  X(XML_ERROR_TOKEN_TOO_LARGE, "token longer than the maximum token size")                    \
  X(XML_ERROR_ENTITY_DEPTH_LIMIT, "external entities nested too deeply")

enum XML_Error {
#define OSTREL_ERROR_ENUM(code, message) code,
  OSTREL_ERROR_LIST(OSTREL_ERROR_ENUM)
#undef OSTREL_ERROR_ENUM
};

/* Whether the external DTD subset and external parameter entities are read,
 * through the external-entity handler. UNLESS_STANDALONE reads them unless the
 * document declares standalone="yes". */
enum XML_ParamEntityParsing {
  XML_PARAM_ENTITY_PARSING_NEVER = 0,
  XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE = 1,
  XML_PARAM_ENTITY_PARSING_ALWAYS = 2
};

/* The entries of XML_GetFeatureList: what this build supports and the default
 * values of its limits. */
enum XML_FeatureEnum {
  XML_FEATURE_END = 0,
  XML_FEATURE_SIZEOF_XML_CHAR,
  XML_FEATURE_NS,
  XML_FEATURE_DTD,
  XML_FEATURE_MAX_AMPLIFICATION,
  XML_FEATURE_AMPLIFICATION_THRESHOLD_BYTES,
  XML_FEATURE_REFERENCE_COST_BYTES,
  XML_FEATURE_MAX_TOKEN_SIZE,
  XML_FEATURE_MAX_ENTITY_DEPTH
};

/* One entry of the feature list: its kind, its name and, for a limit or a
 * size, its value (0 for a feature that has none). */
typedef struct {
  enum XML_FeatureEnum feature;
  const XML_Char* name;
  long value;
} XML_Feature;

/* Filled by an unknown-encoding handler. map[b] >= 0: byte b alone is that
 * character; -1: b never starts a character; -2, -3, -4: b starts a sequence of
 * that many bytes, decoded by convert(data, p) to its scalar value (-1 when
 * invalid). release(data), when set, is called once when the parser is done.
 * A map that would make markup ambiguous (an ASCII byte of markup mapped to
 * another character) fails the document as an unknown encoding. */
typedef struct {
  int map[256];
  void* data;
  int (*convert)(void* data, const char* s);
  void (*release)(void* data);
} XML_Encoding;

/* Handler kinds. The first argument is the handler argument: the user data, or
 * the parser itself after XML_UseParserAsHandlerArg. Handlers are called in
 * document order; what they receive is valid until they return (see above).
 * A handler must not free its parser or call XML_Parse or XML_ParseBuffer on
 * it; the position queries and XML_DefaultCurrent are meant for handlers. */

/* A start tag, or an empty-element tag (followed at once by its end). atts
 * holds name, value, name, value, ..., NULL: the specified attributes in
 * document order, then those defaulted by the DTD; values are normalized. */
typedef void (*XML_StartElementHandler)(void* userData, const XML_Char* name,
                                        const XML_Char** atts);
/* An end tag, or the end of an empty-element tag. */
typedef void (*XML_EndElementHandler)(void* userData, const XML_Char* name);
/* Text: s is not zero-terminated; a run of text may arrive in several calls,
 * and its line ends arrive as line feeds. */
typedef void (*XML_CharacterDataHandler)(void* userData, const XML_Char* s, int len);
/* A processing instruction; data is "" when there is none. */
typedef void (*XML_ProcessingInstructionHandler)(void* userData, const XML_Char* target,
                                                 const XML_Char* data);
/* A comment's text, without its delimiters. */
typedef void (*XML_CommentHandler)(void* userData, const XML_Char* data);
/* The start and end of a CDATA section; its text goes to the character-data
 * handler in between. */
typedef void (*XML_StartCdataSectionHandler)(void* userData);
typedef void (*XML_EndCdataSectionHandler)(void* userData);
/* Markup that no other installed handler reports (the XML declaration,
 * comments, the document type declaration, references, white space outside
 * the root, ...), in document order; s is not zero-terminated. */
typedef void (*XML_DefaultHandler)(void* userData, const XML_Char* s, int len);
/* The start of the document type declaration: sysid and pubid are NULL when
 * absent; has_internal_subset is 1 when a [...] subset follows. */
typedef void (*XML_StartDoctypeDeclHandler)(void* userData, const XML_Char* doctypeName,
                                            const XML_Char* sysid, const XML_Char* pubid,
                                            int has_internal_subset);
/* The end of the document type declaration, after its internal subset (and,
 * when it is read, its external subset). */
typedef void (*XML_EndDoctypeDeclHandler)(void* userData);
/* An entity declaration that binds (the first one of its name). value is
 * given (with value_length) for internal entities only; notationName only for
 * unparsed entities. Absent strings are NULL. */
typedef void (*XML_EntityDeclHandler)(void* userData, const XML_Char* entityName,
                                      int is_parameter_entity, const XML_Char* value,
                                      int value_length, const XML_Char* base,
                                      const XML_Char* systemId, const XML_Char* publicId,
                                      const XML_Char* notationName);
/* A notation declaration; systemId or publicId is NULL when absent. */
typedef void (*XML_NotationDeclHandler)(void* userData, const XML_Char* notationName,
                                        const XML_Char* base, const XML_Char* systemId,
                                        const XML_Char* publicId);
/* Namespace-aware parsers only: a namespace declaration comes into scope,
 * before the start of its element, and goes out of scope after its end.
 * prefix is NULL for the default namespace; uri is NULL when it is undeclared. */
typedef void (*XML_StartNamespaceDeclHandler)(void* userData, const XML_Char* prefix,
                                              const XML_Char* uri);
typedef void (*XML_EndNamespaceDeclHandler)(void* userData, const XML_Char* prefix);
/* Called for a document that has an external subset or a parameter entity
 * reference and does not declare standalone="yes". Return 0 to fail it with
 * XML_ERROR_NOT_STANDALONE, anything else to go on. */
typedef int (*XML_NotStandaloneHandler)(void* userData);
/* An external entity to read: parser is the one that met the reference (not
 * the handler argument); base is the base in force where the entity was
 * declared (NULL when none was set); systemId is never NULL, publicId may be.
 * context is NULL for the external subset and external parameter entities;
 * pass it unchanged to XML_ExternalEntityParserCreate, parse the entity with
 * that parser and free it before returning. Return 0 to fail the referring
 * document with XML_ERROR_EXTERNAL_ENTITY_HANDLING, 1 when the entity was
 * read. Without a handler, external entities are not read. As each level of
 * entities nested in entities runs inside the handler of the level above, a
 * reference more levels deep than the feature list's XML_MAX_ENTITY_DEPTH
 * fails with XML_ERROR_ENTITY_DEPTH_LIMIT without calling the handler. */
typedef int (*XML_ExternalEntityRefHandler)(XML_Parser parser, const XML_Char* context,
                                            const XML_Char* base, const XML_Char* systemId,
                                            const XML_Char* publicId);
/* Asked for an encoding that the parser does not know, by name as the
 * document declares it or XML_ParserCreate received it. info comes with every map entry -1
 * and no functions: fill it and return 1, or return 0 to fail the document
 * with XML_ERROR_UNKNOWN_ENCODING. */
typedef int (*XML_UnknownEncodingHandler)(void* encodingHandlerData, const XML_Char* name,
                                          XML_Encoding* info);

/* Creation and destruction. */

/* A new parser for one document, or NULL when memory is short. encoding, when
 * not NULL, is used instead of what the document declares or its first bytes
 * suggest; an encoding the parser does not know fails the document when
 * parsing starts (see XML_SetUnknownEncodingHandler). */
OSTREL_API XML_Parser XML_ParserCreate(const XML_Char* encoding);
/* The same, with namespace processing: namespace constraints are checked, and
 * a name in a namespace reaches the handlers as namespace URI,
 * namespaceSeparator, local name; a name in no namespace is unchanged. */
OSTREL_API XML_Parser XML_ParserCreateNS(const XML_Char* encoding, XML_Char namespaceSeparator);
/* Inside an external-entity handler: a parser for the entity that parser
 * met, with context as the handler received it. It shares parser's DTD and
 * starts with copies of its handlers, user data and settings; parser must
 * outlive it. NULL when memory is short or context cannot be restored. */
OSTREL_API XML_Parser XML_ExternalEntityParserCreate(XML_Parser parser, const XML_Char* context,
                                                     const XML_Char* encoding);
/* Frees the parser and every buffer and string it lent; NULL does nothing.
 * Not from inside one of its own handlers. */
OSTREL_API void XML_ParserFree(XML_Parser parser);

/* Configuration. These may be called at any time outside the parser's own
 * handlers; settings made before the first parse call apply to the whole
 * document. */

/* The handler argument of every handler (until XML_UseParserAsHandlerArg);
 * the parser does not own it. */
OSTREL_API void XML_SetUserData(XML_Parser parser, void* userData);
/* The user data last set, NULL when none was. */
OSTREL_API void* XML_GetUserData(XML_Parser parser);
/* From now on handlers receive the parser itself as their first argument
 * (an entity parser: itself); XML_GetUserData still gives the user data. */
OSTREL_API void XML_UseParserAsHandlerArg(XML_Parser parser);
/* The base that system identifiers of this parser's declarations are resolved
 * against, handed to the external-entity handler; NULL clears it. The string
 * is copied; XML_STATUS_ERROR when it cannot be stored. */
OSTREL_API enum XML_Status XML_SetBase(XML_Parser parser, const XML_Char* base);
/* The base, or NULL when none is set; valid until the base is set again or the
 * parser is freed. */
OSTREL_API const XML_Char* XML_GetBase(XML_Parser parser);
/* Whether the external DTD subset and external parameter entities are read
 * (default: never). 1 when set, 0 for a value outside the enum. */
OSTREL_API int XML_SetParamEntityParsing(XML_Parser parser, enum XML_ParamEntityParsing parsing);
/* Limit on entity expansion, shared by the parser and its entity parsers:
 * once expansion has produced more than thresholdBytes, the bytes it produces
 * (each reference also charged a small fixed cost) may not exceed
 * maxAmplification times the input bytes read so far, or the document fails
 * with XML_ERROR_ENTITY_EXPANSION_LIMIT. Input counts once it has been read:
 * the document's, and the first read of each external entity; reading an
 * external entity again counts as produced, with a fixed cost for the read.
 * The feature list gives the defaults.
 * XML_STATUS_ERROR, with nothing changed, for a factor below 1. */
OSTREL_API enum XML_Status XML_SetEntityExpansionLimits(XML_Parser parser,
                                                        unsigned long long thresholdBytes,
                                                        double maxAmplification);
/* The largest token, in bytes, that the parser holds whole: a start or end
 * tag, a reference, the XML or text declaration, a comment or processing
 * instruction that a handler receives, a document type declaration. A longer
 * one fails the document, however the input is split, with
 * XML_ERROR_TOKEN_TOO_LARGE at its start. A start tag counts, besides its
 * bytes, 128 for each attribute, about what the parser keeps of one. Whatever
 * the limit, a start tag also fails so once its values that normalization
 * changes take 4 GiB, held normalized, and another such value follows. Text,
 * CDATA sections, and comments and processing instructions that no handler
 * receives (not even the default handler) are never held whole, whatever
 * their length. Set it before the
 * first parse call; entity parsers created later take it over. The feature
 * list gives the default. XML_STATUS_ERROR, with nothing changed, for 0. */
OSTREL_API enum XML_Status XML_SetMaxTokenSize(XML_Parser parser, unsigned long long maxBytes);

/* Handler setters: each installs the handlers of one kind, NULL removing
 * them; a kind without a handler is not reported (its markup goes to the
 * default handler, when one is installed). Install them before the first
 * parse call or between calls, not from inside a handler. */
/* Start tags and end tags; either may be NULL. */
OSTREL_API void XML_SetElementHandler(XML_Parser parser, XML_StartElementHandler start,
                                      XML_EndElementHandler end);
/* Text in content, CDATA sections included. */
OSTREL_API void XML_SetCharacterDataHandler(XML_Parser parser, XML_CharacterDataHandler handler);
/* Processing instructions, inside the root element, around it and in the DTD. */
OSTREL_API void XML_SetProcessingInstructionHandler(XML_Parser parser,
                                                    XML_ProcessingInstructionHandler handler);
/* Comments, inside the root element, around it and in the DTD. */
OSTREL_API void XML_SetCommentHandler(XML_Parser parser, XML_CommentHandler handler);
/* The start and end of CDATA sections; either may be NULL. */
OSTREL_API void XML_SetCdataSectionHandler(XML_Parser parser, XML_StartCdataSectionHandler start,
                                           XML_EndCdataSectionHandler end);
/* Every piece of markup that no other handler receives; XML_DefaultCurrent,
 * called by the others, adds theirs. */
OSTREL_API void XML_SetDefaultHandler(XML_Parser parser, XML_DefaultHandler handler);
/* The start and end of the document type declaration; either may be NULL. */
OSTREL_API void XML_SetDoctypeDeclHandler(XML_Parser parser, XML_StartDoctypeDeclHandler start,
                                          XML_EndDoctypeDeclHandler end);
/* Entity declarations, general and parameter, internal and external. */
OSTREL_API void XML_SetEntityDeclHandler(XML_Parser parser, XML_EntityDeclHandler handler);
/* Notation declarations. */
OSTREL_API void XML_SetNotationDeclHandler(XML_Parser parser, XML_NotationDeclHandler handler);
/* Namespace-aware parsers: namespace declarations coming into and going out
 * of scope; either may be NULL. */
OSTREL_API void XML_SetNamespaceDeclHandler(XML_Parser parser, XML_StartNamespaceDeclHandler start,
                                            XML_EndNamespaceDeclHandler end);
/* Asked about documents that are not standalone; without this handler they
 * are accepted. */
OSTREL_API void XML_SetNotStandaloneHandler(XML_Parser parser, XML_NotStandaloneHandler handler);
/* Reads external entities (and, as XML_SetParamEntityParsing asks, the
 * external subset and external parameter entities); without it they are not
 * read. */
OSTREL_API void XML_SetExternalEntityRefHandler(XML_Parser parser,
                                                XML_ExternalEntityRefHandler handler);
/* Asked for encodings the parser does not know; encodingHandlerData is passed
 * to the handler as its first argument. */
OSTREL_API void XML_SetUnknownEncodingHandler(XML_Parser parser, XML_UnknownEncodingHandler handler,
                                              void* encodingHandlerData);

/* Parsing. Any split of the input, down to one byte per call, gives the same
 * events and the same error at the same position. After a final call or an
 * error, further calls fail and keep the error (XML_ERROR_FINISHED after a
 * final call that succeeded). Not from inside the parser's own handlers. */

/* Parses the next len bytes of s (s may be NULL when len is 0); isFinal
 * non-zero marks the end of the document. The parser keeps nothing of s after
 * the call. XML_STATUS_ERROR when the document failed or len is negative
 * (XML_ERROR_INVALID_ARGUMENT): XML_GetErrorCode tells why. */
OSTREL_API enum XML_Status XML_Parse(XML_Parser parser, const char* s, int len, int isFinal);
/* Lends a buffer of at least len bytes to read the next input into; it is the
 * parser's, valid until the next parse call or until the parser is freed.
 * NULL when memory is short (XML_ERROR_NO_MEMORY) or len is negative. */
OSTREL_API void* XML_GetBuffer(XML_Parser parser, int len);
/* Parses the first len bytes written into the buffer of the last
 * XML_GetBuffer; otherwise as XML_Parse. len beyond that buffer fails with
 * XML_ERROR_INVALID_ARGUMENT. */
OSTREL_API enum XML_Status XML_ParseBuffer(XML_Parser parser, int len, int isFinal);
/* In a handler: passes the current event's markup to the default handler (for
 * events from an internal entity's replacement text: nothing). Elsewhere, or
 * without a default handler, it does nothing. */
OSTREL_API void XML_DefaultCurrent(XML_Parser parser);

/* Errors and positions. */

/* Why the last parse call failed; XML_ERROR_NONE while nothing failed. */
OSTREL_API enum XML_Error XML_GetErrorCode(XML_Parser parser);
/* The message of code: a static string, or NULL for a value that is no code.
 * Any thread may call it. */
OSTREL_API const XML_Char* XML_ErrorString(enum XML_Error code);
/* Positions: in a handler, of the event being reported; after an error, of
 * its culprit (the first character that cannot be accepted, or the end of the
 * input when it ended too early). Events from an internal entity's
 * replacement text report the position of the reference. */

/* The line, counted from 1; LF, CR and CR LF each end one. */
OSTREL_API XML_Size XML_GetCurrentLineNumber(XML_Parser parser);
/* The column, counted from 1 in characters (not bytes) since the line began. */
OSTREL_API XML_Size XML_GetCurrentColumnNumber(XML_Parser parser);
/* The offset from the start of this parser's input, in the input's own bytes
 * (a byte order mark counts). */
OSTREL_API XML_Index XML_GetCurrentByteIndex(XML_Parser parser);
/* The number of input bytes of the event's markup; 0 after an error and for
 * events from an internal entity's replacement text. */
OSTREL_API int XML_GetCurrentByteCount(XML_Parser parser);
/* In a start-element handler: how many entries of atts were specified rather
 * than defaulted (two per attribute). */
OSTREL_API int XML_GetSpecifiedAttributeCount(XML_Parser parser);
/* In a start-element handler: the index in atts of the name of the attribute
 * declared ID, or -1 when there is none. */
OSTREL_API int XML_GetIdAttributeIndex(XML_Parser parser);

/* Build information; any thread may call these. */

/* What this build supports and the defaults of its limits: a static list that
 * ends with an entry whose feature is XML_FEATURE_END. */
OSTREL_API const XML_Feature* XML_GetFeatureList(void);
/* The library's version, "ostrel MAJOR.MINOR.PATCH": a static string. */
OSTREL_API const XML_Char* XML_OstrelVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_H */
