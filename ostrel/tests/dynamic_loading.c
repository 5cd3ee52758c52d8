/* The shared library loaded while the program runs, as a language binding loads it, used,
 * and unloaded again, several times over: whatever it carries (its C++ runtime, the
 * encoding tables it builds once, its thread-local state) must come and go with it, and
 * each round must parse as the first did.
 *   usage: ostrel_dynamic_loading LIBRARY */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ostrel.h"

enum { kRounds = 3 };

/* A document in an encoding read through a table the library builds on first use. */
static const char kDocument[] = "<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>";
static const char kEuroSignInUtf8[] = "\xE2\x82\xAC";
/* A document that is not well-formed, and where its error is found. */
static const char kBroken[] = "<a>\n<b></a>";
static const XML_Size kBrokenLine = 2;

struct Library {
  XML_Parser (*parserCreate)(const XML_Char*);
  void (*setUserData)(XML_Parser, void*);
  void (*setCharacterDataHandler)(XML_Parser, XML_CharacterDataHandler);
  enum XML_Status (*parse)(XML_Parser, const char*, int, int);
  enum XML_Error (*getErrorCode)(XML_Parser);
  XML_Size (*getCurrentLineNumber)(XML_Parser);
  void (*parserFree)(XML_Parser);
};

static int fail(int round, const char* what) {
  fprintf(stderr, "round %d: %s\n", round, what);
  return 1;
}

static int find(void* handle, const char* name, void* function) {
  void* address = dlsym(handle, name);
  if (!address) return 0;
  memcpy(function, &address, sizeof address);
  return 1;
}

static void appendText(void* userData, const XML_Char* s, int len) {
  char* text = userData;
  size_t used = strlen(text);
  if (used + (size_t)len < 16) {
    memcpy(text + used, s, (size_t)len);
    text[used + (size_t)len] = '\0';
  }
}

static int useLibrary(const struct Library* library, int round) {
  char text[16] = "";
  XML_Parser parser = library->parserCreate(NULL);
  if (!parser) return fail(round, "no parser");
  library->setUserData(parser, text);
  library->setCharacterDataHandler(parser, appendText);
  if (library->parse(parser, kDocument, (int)strlen(kDocument), 1) != XML_STATUS_OK) {
    library->parserFree(parser);
    return fail(round, "the windows-1252 document failed");
  }
  library->parserFree(parser);
  if (strcmp(text, kEuroSignInUtf8) != 0) return fail(round, "the euro sign was read wrong");

  parser = library->parserCreate(NULL);
  if (!parser) return fail(round, "no parser");
  const int accepted = library->parse(parser, kBroken, (int)strlen(kBroken), 1) == XML_STATUS_OK;
  const int reported = library->getErrorCode(parser) == XML_ERROR_TAG_MISMATCH &&
                       library->getCurrentLineNumber(parser) == kBrokenLine;
  library->parserFree(parser);
  if (accepted || !reported) return fail(round, "the broken document was not reported");
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  for (int round = 1; round <= kRounds; ++round) {
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(round, dlerror());
    struct Library library;
    if (!find(handle, "XML_ParserCreate", &library.parserCreate) ||
        !find(handle, "XML_SetUserData", &library.setUserData) ||
        !find(handle, "XML_SetCharacterDataHandler", &library.setCharacterDataHandler) ||
        !find(handle, "XML_Parse", &library.parse) ||
        !find(handle, "XML_GetErrorCode", &library.getErrorCode) ||
        !find(handle, "XML_GetCurrentLineNumber", &library.getCurrentLineNumber) ||
        !find(handle, "XML_ParserFree", &library.parserFree))
      return fail(round, "a function is missing");
    if (useLibrary(&library, round) != 0) return 1;
    if (dlclose(handle) != 0) return fail(round, dlerror());
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) return fail(round, "the library stays loaded");
  }
  puts("loaded, used and unloaded");
  return 0;
}
