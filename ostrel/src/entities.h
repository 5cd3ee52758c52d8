// Entity references: the one resolver that every kind of reference goes
// through (in content, in attribute values, and parameter-entity references
// in the DTD), and attribute-value normalization, which expands references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dtd.h"
#include "ostrel.h"
#include "reference.h"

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

// Entity Declared: it binds only where no unread declaration could have
// declared the entity, and never in external markup or entity text, or for
// a parameter entity (a reference to an undeclared one is skipped).
inline bool undeclaredEntityIsError(const Dtd& dtd, ReferenceContext context) {
  return (context == ReferenceContext::Content || context == ReferenceContext::AttributeValue) &&
         dtd.undeclaredEntityIsError();
}

// Applies the rules of the context to a reference to the declared entity
// `entity`, and charges the budget for it: the replacement text of an
// internal entity, a fixed cost for every reference. `at` is where the
// reference stands (for the input credit).
// Inline: a reference in content costs little besides this, and the calls
// and the result passed through memory were a good part of that.
inline Resolution resolveDeclaredEntity(Dtd& dtd, InputMeter& meter, ReferenceContext context,
                                        Entity& entity, const char* at) {
  Resolution r;
  if (entity.declaredInExternal && dtd.standalone && undeclaredEntityIsError(dtd, context)) {
    // A standalone document may only use the general entities it declares itself.
    r.error = XML_ERROR_UNDEFINED_ENTITY;
  } else if (entity.isUnparsed()) {
    r.error = XML_ERROR_UNPARSED_ENTITY_REF;
  } else if (!entity.isInternal && (context == ReferenceContext::AttributeValue ||
                                    context == ReferenceContext::ExternalDefault)) {
    r.error = XML_ERROR_EXTERNAL_ENTITY_IN_ATTRIBUTE;
  } else if (entity.open) {
    r.error = XML_ERROR_RECURSIVE_ENTITY_REF;
  } else {
    // An external entity's text is charged as it is read.
    const uint64_t cost =
        (entity.isInternal ? entity.text.size() : 0) + ExpansionBudget::kReferenceCost;
    // Past the threshold the input consumed so far matters. It is brought up
    // to date only where the charge would fail without it: input credited
    // later only loosens the limit, so the verdict is the same without a call
    // for every reference. It is brought up to date at once where what is
    // read counts as produced, which tightens the limit, and before a read of
    // an external entity, which charges more of its own.
    const bool creditAtOnce = !entity.isInternal || meter.inputCountsAsProduced();
    if (creditAtOnce ? dtd.budget.produced + cost > dtd.budget.threshold
                     : dtd.budget.wouldExceed(cost)) {
      meter.creditInputTo(at);
    }
    if (!dtd.budget.charge(cost)) {
      r.error = XML_ERROR_ENTITY_EXPANSION_LIMIT;
    } else {
      r.entity = OpenEntity(entity);
    }
  }
  return r;
}

// Looks the entity `name` up in the table of its kind, then resolves the
// reference as resolveDeclaredEntity does.
inline Resolution resolveEntity(Dtd& dtd, InputMeter& meter, ReferenceContext context,
                                std::string_view name, const char* at) {
  const bool parameter = context == ReferenceContext::Parameter;
  auto& table = parameter ? dtd.parameterEntities : dtd.generalEntities;
  // The table holds no predefined entity (their declarations are not
  // stored), so a name found there needs no test for one.
  if (Entity* const found = table.find(name)) {
    return resolveDeclaredEntity(dtd, meter, context, *found, at);
  }
  Resolution r;
  if (!parameter) {
    r.predefined = predefinedEntityChar(name);
    if (r.predefined) return r;
  }
  if (undeclaredEntityIsError(dtd, context)) r.error = XML_ERROR_UNDEFINED_ENTITY;
  return r;
}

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
