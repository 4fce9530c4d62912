// The checks of an input script as a JUnit XML report, which CI systems and
// graders read: one test case per check, named by its line, failed with
// what was there instead, skipped when the run ended before it.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace bench {

// The report as text: `script` names the suite, `run_s` is the run's
// virtual time.
std::string junit_report(const std::string& script, const std::vector<Session::CheckResult>& checks,
                         double run_s);

// XML's five escapes, and control characters other than tab and newline as
// their C escapes (XML 1.0 cannot carry them).
std::string xml_text(const std::string& s);

}  // namespace bench
