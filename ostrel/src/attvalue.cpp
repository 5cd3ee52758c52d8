// Attribute-value normalization: white space to spaces, character and entity
// references expanded (entities through an explicit stack, not recursion),
// and for declared types other than CDATA, spaces trimmed and collapsed.
#include "dtd.h"
#include "reference.h"

namespace ostrel {

namespace {

// Drops leading and trailing spaces of out[from..] and turns each run of
// spaces into one.
void collapseSpaces(std::string& out, size_t from) {
  size_t write = from;
  bool pendingSpace = false;
  for (size_t read = from; read < out.size(); ++read) {
    const char c = out[read];
    if (c == ' ') {
      pendingSpace = write > from;
      continue;
    }
    if (pendingSpace) {
      out[write++] = ' ';
      pendingSpace = false;
    }
    out[write++] = c;
  }
  out.resize(write);
}

}  // namespace

XML_Error normalizeAttributeValue(Dtd& dtd, const char* begin, const char* end, bool cdata,
                                  std::string& out, const char** culprit) {
  return normalizeAttributeValue(dtd, begin, end, cdata, dtd.undeclaredEntityIsError(), out,
                                 culprit);
}

XML_Error normalizeAttributeValue(Dtd& dtd, const char* begin, const char* end, bool cdata,
                                  bool undeclaredIsError, std::string& out, const char** culprit) {
  const size_t start = out.size();
  auto& stack = dtd.attributeExpansion;
  stack.clear();
  const char* p = begin;
  const char* stop = end;
  const char* outerReference = nullptr;  // in [begin, end): the reference being expanded
  const char* failedAt = nullptr;
  XML_Error error = XML_ERROR_NONE;

  for (;;) {
    const char* run = p;
    // Quotes also stop the run (they share the byte class); they are data here.
    while (p < stop && !hasClass(static_cast<unsigned char>(*p), kAttSpecial)) ++p;
    out.append(run, p);
    if (p == stop) {
      if (stack.empty()) break;
      const AttributeExpansionStep step = stack.back();
      stack.pop_back();
      step.entity->open = false;
      p = step.resume;
      stop = step.resumeEnd;
      continue;
    }
    const char* here = p;
    switch (*p) {
      case '\t':
      case '\n':
        out += ' ';
        ++p;
        continue;
      case '\r':
        // A line end as written in the literal is one space; a CR that an
        // entity's replacement text holds (from a character reference) is
        // white space of its own.
        out += ' ';
        ++p;
        if (stack.empty() && p < stop && *p == '\n') ++p;
        continue;
      case '<':
        error = XML_ERROR_LT_IN_ATTRIBUTE;
        break;
      case '&': {
        if (p + 1 < stop && p[1] == '#') {
          const CharRef ref = parseCharRef(p + 2, stop);
          if (!ref.wellFormed) {
            error = XML_ERROR_BAD_CHAR_REF_SYNTAX;
            here = ref.next;
          } else if (!isXmlChar(ref.codePoint)) {
            error = XML_ERROR_BAD_CHAR_REF;
          } else {
            appendUtf8(out, ref.codePoint);
            p = ref.next;
            continue;
          }
          break;
        }
        const char* nameEnd = nullptr;
        if (const char* wrong = malformedEntityRef(p, stop, &nameEnd)) {
          error = entityRefError(p, wrong, stop);
          here = wrong;
          break;
        }
        const std::string_view name(p + 1, static_cast<size_t>(nameEnd - p - 1));
        p = nameEnd + 1;
        if (const char c = predefinedEntityChar(name)) {
          out += c;
          continue;
        }
        const auto it = dtd.generalEntities.find(name);
        if (it == dtd.generalEntities.end()) {
          if (!undeclaredIsError) continue;
          error = XML_ERROR_UNDEFINED_ENTITY;
          break;
        }
        Entity& entity = it->second;
        if (entity.declaredInExternal && dtd.standalone && undeclaredIsError) {
          // A standalone document may only use entities that it declares itself.
          error = XML_ERROR_UNDEFINED_ENTITY;
        } else if (entity.isUnparsed()) {
          error = XML_ERROR_UNPARSED_ENTITY_REF;
        } else if (!entity.isInternal) {
          error = XML_ERROR_EXTERNAL_ENTITY_IN_ATTRIBUTE;
        } else if (entity.open) {
          error = XML_ERROR_RECURSIVE_ENTITY_REF;
        } else if (!dtd.budget.charge(entity.text.size())) {
          error = XML_ERROR_ENTITY_EXPANSION_LIMIT;
        } else {
          if (stack.empty()) outerReference = here;
          stack.push_back({&entity, p, stop});
          entity.open = true;
          p = entity.text.data();
          stop = p + entity.text.size();
          continue;
        }
        break;
      }
      default:  // a quote
        out += *p++;
        continue;
    }
    failedAt = stack.empty() ? here : outerReference;
    break;
  }

  if (error != XML_ERROR_NONE) {
    for (const AttributeExpansionStep& step : stack) step.entity->open = false;
    stack.clear();
    out.resize(start);
    *culprit = failedAt;
    return error;
  }
  if (!cdata) collapseSpaces(out, start);
  return XML_ERROR_NONE;
}

}  // namespace ostrel
