// Namespace processing (Namespaces in XML 1.0, Third Edition): the bindings in
// scope, expansion of element and attribute names to URI + separator + local
// name, and every namespace constraint.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ostrel.h"

namespace ostrel {

// For a Name: at most one colon, with non-empty parts on both sides of it that
// each begin with a NameStartChar (so both are NCNames).
bool isQName(std::string_view name);
// Names that must not hold a colon at all in a namespace-aware parse
// (entity names, PI targets, notation names).
inline bool isNcName(std::string_view name) { return name.find(':') == std::string_view::npos; }

class NamespaceScope {
 public:
  explicit NamespaceScope(char separator);
  ~NamespaceScope();
  NamespaceScope(const NamespaceScope&) = delete;
  NamespaceScope& operator=(const NamespaceScope&) = delete;

  struct Declaration {
    const char* prefix;  // null for the default namespace
    const char* uri;     // null when the declaration undeclares it (xmlns="")
  };

  struct StartResult {
    XML_Error error = XML_ERROR_NONE;
    int culprit = -1;             // on error: the attribute at fault by pair number (its name is
                                  // atts[2 * culprit]), -1 for the element name
    const char* name = nullptr;   // expanded element name
    const char** atts = nullptr;  // expanded pairs without xmlns attributes, null-terminated
    int specifiedCount = 0;       // entries (two per attribute) that were specified
    int idIndex = -1;             // index of the ID attribute's name entry, or -1
    const Declaration* declarations = nullptr;  // bindings this tag declares, in order
    int declarationCount = 0;
  };

  // Processes one start tag. atts holds name/value pairs (the first
  // `specifiedCount` entries specified, the rest defaulted), null-terminated;
  // idIndex is the index of the ID attribute's name entry or -1. The strings
  // returned stay valid until the next call of startElement or endElement.
  // xmlns attributes, specified or defaulted, are bound in document order
  // before any name of the tag is expanded. On error (including
  // XML_ERROR_NO_MEMORY) nothing is pushed; when a tag breaks several
  // constraints, errors of the element name's syntax come first, then those
  // of each attribute's syntax and declaration in order, then unbound
  // prefixes, then duplicate expanded names.
  StartResult startElement(const char* name, const char** atts, int specifiedCount, int idIndex);

  // Ends the innermost element: returns the prefixes it declared (null for
  // the default namespace), in reverse document order, for the end-namespace
  // events, and pops them. The list stays valid until the next call.
  const std::vector<const char*>& endElement();

  // The bindings in scope, as a string that restore() turns back into them;
  // handed to the external-entity handler as its context.
  std::string context() const;
  // Installs the bindings of a context string at the outermost level, where
  // they are never popped. False, with nothing installed, for a malformed
  // context or one breaking a namespace constraint, or once an element was
  // started.
  bool restore(std::string_view context);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace ostrel
