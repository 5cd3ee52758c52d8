// The resolver of entity references.
#include "entities.h"

#include "reference.h"

namespace ostrel {

Resolution resolveEntity(Dtd& dtd, InputMeter& meter, ReferenceContext context,
                         std::string_view name, const char* at) {
  Resolution r;
  const bool parameter = context == ReferenceContext::Parameter;
  if (!parameter) {
    r.predefined = predefinedEntityChar(name);
    if (r.predefined) return r;
  }
  auto& table = parameter ? dtd.parameterEntities : dtd.generalEntities;
  Entity* const found = table.find(name);
  // Entity Declared: it binds only where no unread declaration could have
  // declared the entity; a parameter entity that is not declared is skipped.
  const bool undeclaredIsError =
      (context == ReferenceContext::Content || context == ReferenceContext::AttributeValue) &&
      dtd.undeclaredEntityIsError();
  if (!found) {
    if (undeclaredIsError) r.error = XML_ERROR_UNDEFINED_ENTITY;
    return r;
  }
  Entity& entity = *found;
  if (undeclaredIsError && dtd.standalone && entity.declaredInExternal) {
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
    // Below the threshold the input read so far does not matter yet.
    if (dtd.budget.produced + cost > dtd.budget.threshold) meter.creditInputTo(at);
    if (!dtd.budget.charge(cost)) {
      r.error = XML_ERROR_ENTITY_EXPANSION_LIMIT;
    } else {
      r.entity = OpenEntity(entity);
    }
  }
  return r;
}

}  // namespace ostrel
