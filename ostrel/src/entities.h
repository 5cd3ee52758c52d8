// Entity references: the one resolver that every kind of reference goes
// through (in content, in attribute values, and parameter-entity references
// in the DTD), and attribute-value normalization, which expands references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dtd.h"
#include "ostrel.h"

namespace ostrel {

// Where a reference stands; each place has its own well-formedness rules.
enum class ReferenceContext : uint8_t {
  Content,          // a general entity in content
  AttributeValue,   // a general entity in an attribute value, or in a default value of the
                    // internal subset's own markup
  ExternalDefault,  // a general entity in a default value in external markup or in entity
                    // text: an undeclared one is skipped, never an error
  Parameter,        // a parameter entity in the DTD
};

// What a reference resolves to.
struct Resolution {
  XML_Error error = XML_ERROR_NONE;
  char predefined = 0;  // lt gt amp apos quot: this character, nothing charged
  // The entity to read, marked open. Empty without an error: the reference
  // is skipped (an undeclared entity where that is allowed).
  OpenEntity entity;
};

// Looks the entity `name` up in the table of its kind, applies the rules of
// the context, and charges the budget for it: the replacement text of an
// internal entity, a fixed cost for every reference. `at` is where the
// reference stands (for the input credit).
Resolution resolveEntity(Dtd& dtd, InputMeter& meter, ReferenceContext context,
                         std::string_view name, const char* at);

// How an attribute value is normalized: its declared type, and where it
// stands (ReferenceContext::AttributeValue or ExternalDefault).
struct AttributeValueContext {
  bool cdata = true;  // declared CDATA, or not declared: spaces are kept
  ReferenceContext references = ReferenceContext::AttributeValue;
};

// Attribute value normalization (XML 1.0 section 3.3.3) with character and
// entity references expanded. [begin, end) is the literal without quotes.
// Appends the value to out; non-CDATA values are then trimmed and their
// space runs collapsed. On error returns the code and sets *culprit to the
// offending position in [begin, end) (the reference that failed).
XML_Error normalizeAttributeValue(Dtd& dtd, InputMeter& meter, AttributeValueContext context,
                                  const char* begin, const char* end, std::string& out,
                                  const char** culprit);

}  // namespace ostrel
