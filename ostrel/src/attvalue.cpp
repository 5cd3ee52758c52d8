// Attribute-value normalization: white space to spaces, character and entity
// references expanded (entities through an explicit stack, not recursion),
// and for declared types other than CDATA, spaces trimmed and collapsed.
#include "entities.h"
#include "reference.h"
#include "reference_cache.h"

namespace ostrel {

namespace {

// Drops leading and trailing spaces of out[from..] and turns each run of
// spaces into one.
void collapseSpaces(std::string& out, size_t from) {
  size_t write = out.find(' ', from);  // the usual value has no space at all
  if (write == std::string::npos) return;
  bool pendingSpace = write > from;
  for (size_t read = write + 1; read < out.size(); ++read) {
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

XML_Error normalizeAttributeValue(Dtd& dtd, InputMeter& meter, AttributeValueContext context,
                                  const char* begin, const char* end, std::string& out,
                                  const char** culprit) {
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
    // Mostly a reference stands at either end of the value: nothing to append.
    if (p != run) out.append(run, p);
    if (p == stop) {
      if (stack.empty()) break;
      p = stack.back().resume;
      stop = stack.back().resumeEnd;
      stack.pop_back();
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
        const char* const at = stack.empty() ? here : outerReference;
        Resolution r;
        // A reference to a declared entity mostly fits in a word, by which
        // it is found without a scan of its name.
        Entity* declared = nullptr;
        if (!dtd.generalEntityReferences.empty()) {
          const ShortReference shortReference = shortReferenceIn(p, stop);
          declared = dtd.generalEntityReferences.find(shortReference.word);
          if (declared) p += shortReference.length;
        }
        if (declared) {
          r = resolveDeclaredEntity(dtd, meter, context.references, *declared, at);
        } else {
          const char* nameEnd = nullptr;
          if (const char* wrong = malformedEntityRef(p, stop, &nameEnd)) {
            error = entityRefError(p, wrong, stop);
            here = wrong;
            break;
          }
          const std::string_view name(p + 1, static_cast<size_t>(nameEnd - p - 1));
          p = nameEnd + 1;
          r = resolveEntity(dtd, meter, context.references, name, at);
        }
        if (r.predefined) {
          out += r.predefined;
          continue;
        }
        error = r.error;
        if (error != XML_ERROR_NONE) break;
        if (!r.entity.get()) continue;  // undeclared, where that is no error
        const std::string& text = r.entity->text;
        if (r.entity->textIsAttributeData) {
          // Read, it would be appended unchanged; the entity is open
          // meanwhile, though the text cannot refer back to it.
          out += text;
          continue;
        }
        if (stack.empty()) outerReference = here;
        stack.push_back({std::move(r.entity), p, stop});
        p = text.data();
        stop = p + text.size();
        continue;
      }
      default:  // a quote
        out += *p++;
        continue;
    }
    failedAt = stack.empty() ? here : outerReference;
    break;
  }

  if (error != XML_ERROR_NONE) {
    stack.clear();
    out.resize(start);
    *culprit = failedAt;
    return error;
  }
  if (!context.cdata) collapseSpaces(out, start);
  return XML_ERROR_NONE;
}

}  // namespace ostrel
