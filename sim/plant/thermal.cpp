/*
 * Holds the named settings of a two-node heat balance and integrates it. A setting passes from
 * text through key lookup into a trial copy that check() must accept, so a refused value leaves
 * the settings untouched. Thermal keeps its own copy of them, and step() moves both temperatures
 * on with heat and cooling held constant during the call.
 */
#include "thermal.h"

#include <cmath>
#include <cstdlib>

namespace sim {

const std::vector<PlantSettings::Field>& PlantSettings::fields() {
  // The member pointers let set() write any field by its key. The defaults in the help texts are
  // plain text and must be kept in step with the initialisers in the header.
  static const std::vector<Field> kFields = {
      {"ambient_c", &PlantSettings::ambient_c, "ambient air, C (22)"},
      {"start_c", &PlantSettings::start_c, "block and plant at reset, C (22)"},
      {"heater_w", &PlantSettings::heater_w, "heater power at 100 % duty, W (45)"},
      {"cooler_w_per_k", &PlantSettings::cooler_w_per_k, "cooler's conductance, W/K (1.0)"},
      {"block_j_per_k", &PlantSettings::block_j_per_k, "block heat capacity, J/K (50)"},
      {"plant_j_per_k", &PlantSettings::plant_j_per_k, "plant heat capacity, J/K (120)"},
      {"block_plant_w_per_k", &PlantSettings::block_plant_w_per_k, "block to plant, W/K (6.0)"},
      {"block_ambient_w_per_k", &PlantSettings::block_ambient_w_per_k,
       "block to ambient, W/K (0.15)"},
      {"plant_ambient_w_per_k", &PlantSettings::plant_ambient_w_per_k,
       "plant to ambient, W/K (0.25)"},
      {"step_ms", &PlantSettings::step_ms, "plant step period, ms (10)"},
  };
  return kFields;
}

std::string PlantSettings::check() const {
  if (!std::isfinite(ambient_c) || !std::isfinite(start_c)) return "temperatures must be finite";
  if (ambient_c < -50.0 || ambient_c > 150.0) return "ambient_c must be within -50..150";
  if (start_c < -50.0 || start_c > 150.0) return "start_c must be within -50..150";
  // The negated form also refuses NaN, for which every comparison is false; "x <= 0" would let it
  // through.
  if (!(block_j_per_k > 0.0) || !(plant_j_per_k > 0.0)) return "heat capacities must be above 0";
  if (!(heater_w >= 0.0) || !(cooler_w_per_k >= 0.0))
    return "heater and cooler must not be negative";
  if (!(block_plant_w_per_k >= 0.0) || !(block_ambient_w_per_k >= 0.0) ||
      !(plant_ambient_w_per_k >= 0.0)) {
    return "conductances must not be negative";
  }
  if (!(step_ms >= 0.01) || step_ms > 1000.0) return "step_ms must be within 0.01..1000";
  return "";
}

bool PlantSettings::set(const std::string& key, double value, std::string* error) {
  for (const Field& f : fields()) {
    if (key != f.key) continue;
    // The whole set is checked with the new value in place, and *this changes only when it passes.
    PlantSettings trial = *this;
    trial.*f.member = value;
    const std::string why = trial.check();
    if (!why.empty()) {
      if (error != nullptr) *error = why;
      return false;
    }
    *this = trial;
    return true;
  }
  if (error != nullptr) *error = "unknown plant setting '" + key + "'";
  return false;
}

bool PlantSettings::set(const std::string& assignment, std::string* error) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) {
    if (error != nullptr) *error = "expected key=value, got '" + assignment + "'";
    return false;
  }
  // The split is at the first '=', so "a=b=1" gives the key "a" and the text "b=1", which is
  // refused as a number.
  const std::string text = assignment.substr(eq + 1);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod must use up the whole text: "1e3" passes, "12x" does not. Empty text needs its own
  // test, since there the end pointer also stands on the terminator.
  if (text.empty() || end == nullptr || *end != '\0') {
    if (error != nullptr) *error = "'" + text + "' is not a number";
    return false;
  }
  return set(assignment.substr(0, eq), value, error);
}

Thermal::Thermal(const PlantSettings& s) : s_(s), block_c_(s.start_c), plant_c_(s.start_c) {}

void Thermal::derivs(double tb, double tp, double heat_w, double g_cool, double* db,
                     double* dp) const {
  // Positive when the block is warmer. The same flow leaves the block and enters the plant, so the
  // exchange neither makes nor loses heat. With the defaults at 22 degrees and 45 W, the block
  // rises by 45 / 50 = 0.9 K/s and the plant not yet at all.
  const double to_plant = s_.block_plant_w_per_k * (tb - tp);
  const double block_loss = (s_.block_ambient_w_per_k + g_cool) * (tb - s_.ambient_c);
  const double plant_loss = s_.plant_ambient_w_per_k * (tp - s_.ambient_c);
  *db = (heat_w - to_plant - block_loss) / s_.block_j_per_k;
  *dp = (to_plant - plant_loss) / s_.plant_j_per_k;
}

void Thermal::step(double dt_s, double heat_w, double cool_level) {
  if (!(dt_s > 0.0)) return;
  const double g_cool = s_.cooler_w_per_k * cool_level;
  // Fastest rate of the two nodes bounds the sub-step.
  const double rate_b =
      (s_.block_plant_w_per_k + s_.block_ambient_w_per_k + g_cool) / s_.block_j_per_k;
  const double rate_p = (s_.block_plant_w_per_k + s_.plant_ambient_w_per_k) / s_.plant_j_per_k;
  // With the defaults and full cooling the block's rate is 7.15 / 50 = 0.143 per second and the
  // plant's 6.25 / 120 = 0.052. That limits a sub-step to about 0.35 s, so 10 ms takes one
  // sub-step and 1 s takes three.
  const double rate = std::fmax(rate_b, rate_p);
  // With all conductances at zero the rate is 0, and one step covers the whole span instead of
  // dividing by zero.
  const double h_max = rate > 0.0 ? 0.05 / rate : dt_s;
  const int n = static_cast<int>(std::ceil(dt_s / h_max));
  const double h = dt_s / n;
  double tb = block_c_;
  double tp = plant_c_;
  for (int i = 0; i < n; ++i) {
    double k1b, k1p, k2b, k2p, k3b, k3p, k4b, k4p;
    // Each stage evaluates both nodes from the same pair of temperatures. Both are advanced only
    // after the fourth slope, so neither runs ahead of the other.
    derivs(tb, tp, heat_w, g_cool, &k1b, &k1p);
    derivs(tb + 0.5 * h * k1b, tp + 0.5 * h * k1p, heat_w, g_cool, &k2b, &k2p);
    derivs(tb + 0.5 * h * k2b, tp + 0.5 * h * k2p, heat_w, g_cool, &k3b, &k3p);
    derivs(tb + h * k3b, tp + h * k3p, heat_w, g_cool, &k4b, &k4p);
    tb += h / 6.0 * (k1b + 2.0 * k2b + 2.0 * k3b + k4b);
    tp += h / 6.0 * (k1p + 2.0 * k2p + 2.0 * k3p + k4p);
  }
  block_c_ = tb;
  plant_c_ = tp;
}

}  // namespace sim
