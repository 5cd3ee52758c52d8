/* ostrel: a streaming, callback-driven XML 1.0 parser with a C interface.
 *
 * Lifetime of pointers handed to handlers: every string and array passed to a
 * handler (names, attribute arrays, text runs, identifiers, values) is owned by
 * the parser and valid only until that handler returns. Copy what you keep.
 * Strings are UTF-8 and zero-terminated, except text runs passed with a length.
 */
#ifndef OSTREL_H
#define OSTREL_H

#include <stddef.h>

#if defined(OSTREL_BUILDING_LIBRARY)
#define OSTREL_API __attribute__((visibility("default")))
#else
#define OSTREL_API
#endif

#define OSTREL_MAJOR_VERSION 1
#define OSTREL_MINOR_VERSION 0
#define OSTREL_MICRO_VERSION 0
/* Compares as an integer: 1.2.3 is 10203. */
#define OSTREL_VERSION_NUMBER \
  (OSTREL_MAJOR_VERSION * 10000 + OSTREL_MINOR_VERSION * 100 + OSTREL_MICRO_VERSION)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XML_ParserStruct* XML_Parser;
typedef char XML_Char;
typedef unsigned long XML_Size;
typedef long XML_Index;

enum XML_Status { XML_STATUS_ERROR = 0, XML_STATUS_OK = 1 };

/* One code per distinct problem; XML_ErrorString gives its message. Values never
 * change: new codes are added at the end. */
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
  X(XML_ERROR_MISPLACED_DOCTYPE, "document type declaration not allowed here")

enum XML_Error {
#define OSTREL_ERROR_ENUM(code, message) code,
  OSTREL_ERROR_LIST(OSTREL_ERROR_ENUM)
#undef OSTREL_ERROR_ENUM
};

enum XML_ParamEntityParsing {
  XML_PARAM_ENTITY_PARSING_NEVER = 0,
  XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE = 1,
  XML_PARAM_ENTITY_PARSING_ALWAYS = 2
};

enum XML_FeatureEnum {
  XML_FEATURE_END = 0,
  XML_FEATURE_SIZEOF_XML_CHAR,
  XML_FEATURE_NS,
  XML_FEATURE_DTD,
  XML_FEATURE_MAX_AMPLIFICATION,
  XML_FEATURE_AMPLIFICATION_THRESHOLD_BYTES,
  XML_FEATURE_REFERENCE_COST_BYTES
};

typedef struct {
  enum XML_FeatureEnum feature;
  const XML_Char* name;
  long value;
} XML_Feature;

/* Filled by an unknown-encoding handler. map[b] >= 0: byte b alone is that
 * character; -1: b never starts a character; -2, -3, -4: b starts a sequence of
 * that many bytes, decoded by convert(data, p) to its scalar value (-1 when
 * invalid). release(data), when set, is called once when the parser is done. */
typedef struct {
  int map[256];
  void* data;
  int (*convert)(void* data, const char* s);
  void (*release)(void* data);
} XML_Encoding;

/* Handler kinds. The first argument is the handler argument: the user data, or
 * the parser itself after XML_UseParserAsHandlerArg. */
typedef void (*XML_StartElementHandler)(void* userData, const XML_Char* name,
                                        const XML_Char** atts);
typedef void (*XML_EndElementHandler)(void* userData, const XML_Char* name);
/* s is not zero-terminated; a run of text may arrive in several calls. */
typedef void (*XML_CharacterDataHandler)(void* userData, const XML_Char* s, int len);
typedef void (*XML_ProcessingInstructionHandler)(void* userData, const XML_Char* target,
                                                 const XML_Char* data);
typedef void (*XML_CommentHandler)(void* userData, const XML_Char* data);
typedef void (*XML_StartCdataSectionHandler)(void* userData);
typedef void (*XML_EndCdataSectionHandler)(void* userData);
/* Markup that no other installed handler reports; s is not zero-terminated. */
typedef void (*XML_DefaultHandler)(void* userData, const XML_Char* s, int len);
typedef void (*XML_StartDoctypeDeclHandler)(void* userData, const XML_Char* doctypeName,
                                            const XML_Char* sysid, const XML_Char* pubid,
                                            int has_internal_subset);
typedef void (*XML_EndDoctypeDeclHandler)(void* userData);
/* value is given (with value_length) for internal entities only; notationName
 * only for unparsed entities. Absent strings are NULL. */
typedef void (*XML_EntityDeclHandler)(void* userData, const XML_Char* entityName,
                                      int is_parameter_entity, const XML_Char* value,
                                      int value_length, const XML_Char* base,
                                      const XML_Char* systemId, const XML_Char* publicId,
                                      const XML_Char* notationName);
typedef void (*XML_NotationDeclHandler)(void* userData, const XML_Char* notationName,
                                        const XML_Char* base, const XML_Char* systemId,
                                        const XML_Char* publicId);
/* prefix is NULL for the default namespace; uri is NULL when it is undeclared. */
typedef void (*XML_StartNamespaceDeclHandler)(void* userData, const XML_Char* prefix,
                                              const XML_Char* uri);
typedef void (*XML_EndNamespaceDeclHandler)(void* userData, const XML_Char* prefix);
/* Return 0 to fail a document that is not standalone. */
typedef int (*XML_NotStandaloneHandler)(void* userData);
/* context is NULL for the external subset and external parameter entities;
 * pass it unchanged to XML_ExternalEntityParserCreate. Return 0 to fail the
 * referring document. */
typedef int (*XML_ExternalEntityRefHandler)(XML_Parser parser, const XML_Char* context,
                                            const XML_Char* base, const XML_Char* systemId,
                                            const XML_Char* publicId);
/* Return 1 after filling info, 0 to leave the encoding unknown. */
typedef int (*XML_UnknownEncodingHandler)(void* encodingHandlerData, const XML_Char* name,
                                          XML_Encoding* info);

/* Creation and destruction. encoding, when not NULL, overrides what the
 * document declares. A namespace-aware parser reports names in a namespace as
 * URI, namespaceSeparator, local name. */
OSTREL_API XML_Parser XML_ParserCreate(const XML_Char* encoding);
OSTREL_API XML_Parser XML_ParserCreateNS(const XML_Char* encoding, XML_Char namespaceSeparator);
/* A parser for one external entity met by parser (which must outlive it),
 * sharing its DTD, handlers and user data. */
OSTREL_API XML_Parser XML_ExternalEntityParserCreate(XML_Parser parser, const XML_Char* context,
                                                     const XML_Char* encoding);
OSTREL_API void XML_ParserFree(XML_Parser parser);

/* Configuration. */
OSTREL_API void XML_SetUserData(XML_Parser parser, void* userData);
OSTREL_API void* XML_GetUserData(XML_Parser parser);
OSTREL_API void XML_UseParserAsHandlerArg(XML_Parser parser);
/* The string is copied; XML_STATUS_ERROR when it cannot be stored. */
OSTREL_API enum XML_Status XML_SetBase(XML_Parser parser, const XML_Char* base);
/* Valid until the base is set again or the parser is freed. */
OSTREL_API const XML_Char* XML_GetBase(XML_Parser parser);
OSTREL_API int XML_SetParamEntityParsing(XML_Parser parser, enum XML_ParamEntityParsing parsing);
/* Entity expansion may not exceed maxAmplification times the input bytes once
 * more than thresholdBytes have been produced. XML_STATUS_ERROR for a factor
 * below 1. */
OSTREL_API enum XML_Status XML_SetEntityExpansionLimits(XML_Parser parser,
                                                        unsigned long long thresholdBytes,
                                                        double maxAmplification);

/* Handler setters. */
OSTREL_API void XML_SetElementHandler(XML_Parser parser, XML_StartElementHandler start,
                                      XML_EndElementHandler end);
OSTREL_API void XML_SetCharacterDataHandler(XML_Parser parser, XML_CharacterDataHandler handler);
OSTREL_API void XML_SetProcessingInstructionHandler(XML_Parser parser,
                                                    XML_ProcessingInstructionHandler handler);
OSTREL_API void XML_SetCommentHandler(XML_Parser parser, XML_CommentHandler handler);
OSTREL_API void XML_SetCdataSectionHandler(XML_Parser parser, XML_StartCdataSectionHandler start,
                                           XML_EndCdataSectionHandler end);
OSTREL_API void XML_SetDefaultHandler(XML_Parser parser, XML_DefaultHandler handler);
OSTREL_API void XML_SetDoctypeDeclHandler(XML_Parser parser, XML_StartDoctypeDeclHandler start,
                                          XML_EndDoctypeDeclHandler end);
OSTREL_API void XML_SetEntityDeclHandler(XML_Parser parser, XML_EntityDeclHandler handler);
OSTREL_API void XML_SetNotationDeclHandler(XML_Parser parser, XML_NotationDeclHandler handler);
OSTREL_API void XML_SetNamespaceDeclHandler(XML_Parser parser, XML_StartNamespaceDeclHandler start,
                                            XML_EndNamespaceDeclHandler end);
OSTREL_API void XML_SetNotStandaloneHandler(XML_Parser parser, XML_NotStandaloneHandler handler);
OSTREL_API void XML_SetExternalEntityRefHandler(XML_Parser parser,
                                                XML_ExternalEntityRefHandler handler);
OSTREL_API void XML_SetUnknownEncodingHandler(XML_Parser parser, XML_UnknownEncodingHandler handler,
                                              void* encodingHandlerData);

/* Parsing. Any split of the input gives the same events and errors. After a
 * final call or an error, further calls fail and keep the error. */
OSTREL_API enum XML_Status XML_Parse(XML_Parser parser, const char* s, int len, int isFinal);
/* A buffer of at least len bytes, valid until the next parse call; NULL when
 * memory is short. */
OSTREL_API void* XML_GetBuffer(XML_Parser parser, int len);
OSTREL_API enum XML_Status XML_ParseBuffer(XML_Parser parser, int len, int isFinal);
/* In a handler: passes the current event's markup to the default handler. */
OSTREL_API void XML_DefaultCurrent(XML_Parser parser);

/* Positions: in a handler, of the event being reported; after an error, of
 * its culprit. Lines and columns count from 1, columns in characters. */
OSTREL_API enum XML_Error XML_GetErrorCode(XML_Parser parser);
OSTREL_API const XML_Char* XML_ErrorString(enum XML_Error code);
OSTREL_API XML_Size XML_GetCurrentLineNumber(XML_Parser parser);
OSTREL_API XML_Size XML_GetCurrentColumnNumber(XML_Parser parser);
OSTREL_API XML_Index XML_GetCurrentByteIndex(XML_Parser parser);
OSTREL_API int XML_GetCurrentByteCount(XML_Parser parser);
/* In a start-element handler: entries of atts that were specified (two per
 * attribute), and the index of the ID attribute's name entry or -1. */
OSTREL_API int XML_GetSpecifiedAttributeCount(XML_Parser parser);
OSTREL_API int XML_GetIdAttributeIndex(XML_Parser parser);

/* Build information. The list is static and ends with XML_FEATURE_END. */
OSTREL_API const XML_Feature* XML_GetFeatureList(void);
/* "ostrel MAJOR.MINOR.PATCH" */
OSTREL_API const XML_Char* XML_OstrelVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_H */
