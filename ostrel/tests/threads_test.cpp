// Parsers on several threads at once: one parser per thread, no shared state, so every
// thread's results equal those of the same documents parsed on one thread.
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace std::string_view_literals;
using ostrel_test::Options;
using ostrel_test::Outcome;
using ostrel_test::parseWhole;

struct Job {
  std::string_view doc;
  Options options;
};

TEST(Threads, ParsersOnSeveralThreadsAtOnceGiveTheSingleThreadResults) {
  Options namespaces;
  namespaces.namespaces = true;
  Options positions;
  positions.positions = true;
  // clang-format off
  const std::vector<Job> jobs = {
    {"<a x='1'><b>text &amp; more</b><?pi data?><!-- c --></a>"sv, positions},
    {"<!DOCTYPE d [<!ENTITY e 'entity text'><!ATTLIST d y CDATA 'dflt'>]><d>&e;&e;</d>"sv, positions},
    {"<p:r xmlns:p='urn:p' xmlns='urn:d'><p:s p:a='v'/><t/></p:r>"sv, namespaces},
    {"<a><b></a>"sv, positions},
    {"<p:r xmlns:p='urn:p'><q:s/></p:r>"sv, namespaces},
    {"\xEF\xBB\xBF<caf\xC3\xA9>\xE2\x82\xAC</caf\xC3\xA9>"sv, positions},
  };
  // clang-format on
  std::vector<Outcome> expected;
  for (const Job& job : jobs) expected.push_back(parseWhole(job.doc, job.options));

  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&jobs, &expected, &mismatches, t] {
      // Each thread starts at another job, so that different documents overlap.
      for (size_t n = 0; n < kRounds * jobs.size(); ++n) {
        const size_t i = (n + static_cast<size_t>(t)) % jobs.size();
        if (!(parseWhole(jobs[i].doc, jobs[i].options) == expected[i])) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
