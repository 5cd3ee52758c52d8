// The checks that every table of document_cases.h goes through.
#include "document_cases.h"

namespace ostrel_test {

TEST_P(WellFormedTest, GivesItsEvents) {
  const WellFormed& c = GetParam();
  const Outcome outcome = parseAllWays(c.doc);
  EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  EXPECT_EQ(outcome.log, c.log);
}

// Copy output: with every other installed handler passing its markup on, the default handler
// sees the document byte for byte, whichever handlers are installed.
TEST_P(WellFormedTest, DefaultHandlerReceivesTheWholeInput) {
  const WellFormed& c = GetParam();
  for (const unsigned handlers : {0u, unsigned{kCopyOutputHandlers}, unsigned{kAllHandlers}}) {
    SCOPED_TRACE("handler set " + std::to_string(handlers));
    Options options;
    options.defaultText = DefaultText::Copy;
    options.handlers = handlers;
    const Outcome outcome = parseAllWays(c.doc, options);
    EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
    EXPECT_EQ(outcome.copy, withoutBom(c.doc));
  }
}

TEST_P(NotWellFormedTest, FailsAtTheCulprit) {
  const NotWellFormed& c = GetParam();
  const Outcome outcome = parseAllWays(c.doc);
  ASSERT_EQ(outcome.status, XML_STATUS_ERROR) << outcome;
  EXPECT_EQ(verdict(outcome.error, outcome.line, outcome.column, outcome.byteIndex),
            verdict(c.error, c.line, c.column, c.byteIndex));
}

}  // namespace ostrel_test
