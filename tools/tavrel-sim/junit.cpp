/*
 * Builds the JUnit XML text for the checks of one run as a single string. junit_report goes over
 * the checks twice: first to count failures and skips, because the suite's opening tag carries the
 * totals, then to write one test case for each. Text that comes from the script or from a check
 * goes through xml_text before it enters the document.
 */
#include "junit.h"

#include <cstdio>

namespace bench {

std::string xml_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative there and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += escape(std::string(1, c));
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

namespace {

std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

std::string junit_report(const std::string& script, const std::vector<Session::CheckResult>& checks,
                         double run_s) {
  using Outcome = Session::CheckResult::Outcome;
  size_t failed = 0, skipped = 0;
  for (const Session::CheckResult& c : checks) {
    failed += c.outcome == Outcome::kFailed ? 1 : 0;
    skipped += c.outcome == Outcome::kNotReached ? 1 : 0;
  }
  const std::string suite = xml_text(script);
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  x += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(checks.size()) +
       "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\" skipped=\"" +
       std::to_string(skipped) + "\" time=\"" + seconds(run_s) + "\">\n";
  for (const Session::CheckResult& c : checks) {
    // Each result must point to an entry that is a check, since expect is null for the other kinds
    // of line.
    const std::string name =
        "line " + std::to_string(c.entry->line) + ": " + c.entry->expect->source;
    x += "    <testcase classname=\"" + suite + "\" name=\"" + xml_text(name) + "\" time=\"" +
         seconds(c.waited_s) + "\"";
    switch (c.outcome) {
      case Outcome::kPassed:
        x += "/>\n";
        break;
      case Outcome::kFailed: {
        // The attribute gets the first line alone; without a newline, find gives npos and substr
        // takes the whole text.
        const std::string first = c.what.substr(0, c.what.find('\n'));
        x += ">\n      <failure message=\"" + xml_text(first) + "\">" + xml_text(c.what) +
             "</failure>\n    </testcase>\n";
        break;
      }
      case Outcome::kNotReached:
        x += ">\n      <skipped message=\"the run ended before this check\"/>\n    </testcase>\n";
        break;
    }
  }
  return x + "  </testsuite>\n</testsuites>\n";
}

}  // namespace bench
