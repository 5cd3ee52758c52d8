// The test catalog of the W3C XML conformance suite, read with ostrel.
#ifndef VENTIK_CONFORMANCE_CATALOG_H
#define VENTIK_CONFORMANCE_CATALOG_H

#include <string>
#include <vector>

// One TEST element, its attributes as written (absent ones empty) and its
// files resolved against the xml:base in force.
struct CatalogTest {
  std::string id;
  std::string type;  // valid, invalid, not-wf or error
  std::string version;
  std::string edition;
  std::string recommendation;
  std::string inputPath;   // absolute path of the test document
  std::string outputPath;  // absolute path of the expected output, or empty
  std::string group;       // xml:base of the outermost TESTCASES, e.g. "ibm"
};

// Reads the catalog at catalogPath (xmlconf.xml) with the sub-catalogs it
// includes as external entities, in document order. On failure returns false
// and says why in error.
bool readCatalog(const std::string& catalogPath, std::vector<CatalogTest>& tests,
                 std::string& error);

#endif
