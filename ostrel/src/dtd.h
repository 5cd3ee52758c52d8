// The document type declaration: the tables that declarations fill (entities,
// attribute lists, notations), shared by a document parser and its entity
// parsers, and the reader that parses declarations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostrel.h"
#include "position.h"

namespace ostrel {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct StringEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <typename T>
using StringMap = std::unordered_map<std::string, T, StringHash, StringEqual>;
using StringSet = std::unordered_set<std::string, StringHash, StringEqual>;

struct Entity {
  std::string name;
  bool isParameter = false;
  bool isInternal = false;  // has replacement text (no system identifier)
  std::string text;         // replacement text of an internal entity (UTF-8)
  std::string systemId;     // external entities
  std::string publicId;
  bool hasPublicId = false;
  std::string notation;  // unparsed entities (NDATA); empty otherwise
  std::string base;      // base in effect where the entity was declared
  bool hasBase = false;
  bool declaredInExternal = false;  // in the external subset or a parameter entity's text
  bool open = false;                // being expanded now: a reference to it is recursive
  bool isUnparsed() const { return !notation.empty(); }
};

enum class AttributeType : uint8_t {
  Cdata,
  Id,
  IdRef,
  IdRefs,
  Entity,
  Entities,
  NmToken,
  NmTokens,
  Notation,
  Enumeration,
};

enum class DefaultKind : uint8_t { Implied, Required, Fixed, Value };

struct AttributeDef {
  std::string name;
  AttributeType type = AttributeType::Cdata;
  DefaultKind defaultKind = DefaultKind::Implied;
  std::string value;  // normalized default value (Fixed and Value)
};

struct ElementAttributes {
  std::vector<AttributeDef> attributes;  // in declaration order; the first declaration binds
  int idAttribute = -1;                  // index into attributes of the ID attribute
  const AttributeDef* find(std::string_view name) const {
    for (const auto& a : attributes) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
};

// Entity expansion accounting against amplification attacks. Shared by a
// document parser and its entity parsers.
struct ExpansionBudget {
  // Bytes produced before the factor applies.
  static constexpr uint64_t kDefaultThreshold = 8u << 20;
  static constexpr double kDefaultFactor = 100.0;
  static constexpr uint64_t kReferenceCost = 16;  // charged per expanded reference
  uint64_t threshold = kDefaultThreshold;
  double factor = kDefaultFactor;
  uint64_t inputBytes = 0;  // document input consumed so far
  uint64_t produced = 0;    // replacement text produced, plus reference costs
  // Charges one reference that produces `bytes` of replacement text. False
  // once the limit is exceeded.
  bool charge(uint64_t bytes) {
    produced += bytes + kReferenceCost;
    return produced <= threshold || static_cast<double>(produced) <=
                                        factor * static_cast<double>(inputBytes ? inputBytes : 1);
  }
};

// An entity that attribute-value normalization is expanding, and where to
// resume in the text that referred to it.
struct AttributeExpansionStep {
  Entity* entity;
  const char* resume;
  const char* resumeEnd;
};

struct Dtd {
  StringMap<Entity> generalEntities;
  StringMap<Entity> parameterEntities;
  StringMap<ElementAttributes> attributeLists;  // by element name
  StringSet notations;
  bool hasDoctype = false;
  bool hasExternalSubset = false;       // the doctype names an external ID
  bool hasParameterEntityRefs = false;  // any parameter-entity reference was met
  bool standalone = false;              // standalone="yes" in the XML declaration
  // False after a reference to a parameter entity that was not read: later
  // entity and attribute-list declarations are then not processed.
  bool processDeclarations = true;
  ExpansionBudget budget;
  // Scratch stack of normalizeAttributeValue, kept so that steady-state
  // calls do not allocate.
  std::vector<AttributeExpansionStep> attributeExpansion;

  // Whether a reference to an undeclared general entity is a
  // well-formedness error here (the Entity Declared constraint).
  bool undeclaredEntityIsError() const {
    return standalone || !(hasExternalSubset || hasParameterEntityRefs);
  }
};

// What the reader needs from the parser that owns it: it reports events and
// errors through these calls, and reads external pieces through them.
class DtdHost {
 public:
  virtual ~DtdHost() = default;
  virtual void dtdStartDoctype(const char* name, const char* systemId, const char* publicId,
                               bool hasInternalSubset, Markup m) = 0;
  virtual void dtdEndDoctype(Markup m) = 0;
  virtual void dtdEntityDecl(const Entity& entity, Markup m) = 0;
  virtual void dtdNotationDecl(const char* name, const char* systemId, const char* publicId,
                               Markup m) = 0;
  virtual void dtdProcessingInstruction(const char* target, const char* data, Markup m) = 0;
  virtual void dtdComment(const char* data, Markup m) = 0;
  // Markup that no event reports: white space, element type and
  // attribute-list declarations, parameter-entity references, ...
  virtual void dtdDefault(Markup m) = 0;
  virtual void dtdError(XML_Error code, const char* at) = 0;
  // The base in effect for declarations being read (for Entity::base).
  virtual const char* dtdBase() = 0;
  // Reads the external subset (entity null) or an external parameter entity
  // through the external-entity handler. For a parameter entity, its text
  // (decoded, text declaration removed) is stored in `text`; the external
  // subset is read and processed by the entity parser itself. False when the
  // handler failed; the reader then stops with
  // XML_ERROR_EXTERNAL_ENTITY_HANDLING. Sets `read` to false when nothing was
  // read (no handler installed, or parameter-entity parsing is off).
  virtual bool dtdReadExternal(const Entity* entity, const char* systemId, const char* publicId,
                               std::string& text, bool& read) = 0;
  // After dtdReadExternal read a parameter entity: the base of its text (the
  // base the external-entity handler gave the entity parser), which entities
  // declared in it record; null keeps the base of the referring text. Valid
  // until the next call into the host.
  virtual const char* dtdExternalBase() { return nullptr; }
  // Called at the end of the doctype when the document has an external subset
  // or parameter-entity references and is not standalone. False fails the
  // document with XML_ERROR_NOT_STANDALONE.
  virtual bool dtdNotStandalone() = 0;
};

struct DtdOptions {
  bool namespaces = false;  // names must be QNames (at most one colon, non-empty parts)
};

// Parses declarations. The text handed to it is complete (the reader never
// waits for more input) and is UTF-8 that the caller has already checked to
// be well-formed UTF-8; the reader checks everything else, including the
// Char production.
class DtdReader {
 public:
  DtdReader(Dtd& dtd, DtdHost& host, DtdOptions options);
  ~DtdReader();

  // A document type declaration, from "<!DOCTYPE" to its closing ">" (or to
  // the end of the input when it is unterminated). Returns false after an
  // error was reported through the host.
  bool readDoctype(const char* begin, const char* end);
  // The external subset, its text declaration already removed: declarations
  // and conditional sections.
  bool readExternalSubset(const char* begin, const char* end);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Finds the end of a document type declaration that starts at begin
// ("<!DOCTYPE"): the pointer after its closing ">", or null when [begin, end)
// holds no complete declaration. Quoted literals, comments and processing
// instructions are skipped, so a ">" or "]" inside them does not count.
// When the text cannot be a declaration, the pointer after the first
// character that is wrong: the reader fails there, so no more input is needed.
//
// DoctypeScan keeps how far the scan got through a declaration that is not
// complete yet. Pass the same object with the same begin (the buffer may
// have moved) and more input, and the scan resumes instead of starting over:
// feeding a declaration in small pieces stays linear in its size.
struct DoctypeScan {
  enum class Phase : uint8_t { Head, Subset, AfterSubset };
  enum class Item : uint8_t { None, Literal, Comment, ProcessingInstruction, Declaration };
  Phase phase = Phase::Head;
  Item item = Item::None;
  char quote = 0;     // inside a literal (of the head, or of a declaration)
  size_t offset = 0;  // from begin: where the scan resumes
};
const char* findDoctypeEnd(const char* begin, const char* end, DoctypeScan& scan);

// Attribute value normalization (XML 1.0 section 3.3.3) with character and
// entity references expanded. [begin, end) is the literal without quotes.
// Appends the value to out; non-CDATA values are then trimmed and their
// space runs collapsed. On error returns the code and sets *culprit to the
// offending position in [begin, end) (the reference that failed).
XML_Error normalizeAttributeValue(Dtd& dtd, const char* begin, const char* end, bool cdata,
                                  std::string& out, const char** culprit);
// The same, with the caller deciding whether a reference to an undeclared
// entity is an error (otherwise it is dropped): a default value in the
// external subset or a parameter entity is exempt from Entity Declared.
XML_Error normalizeAttributeValue(Dtd& dtd, const char* begin, const char* end, bool cdata,
                                  bool undeclaredIsError, std::string& out, const char** culprit);

}  // namespace ostrel
