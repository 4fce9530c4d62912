#include "pid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

PidType* pStat[PID_MAX];
uint8_t glbPid = 0;

namespace {

// Every record ever allocated, by controller number. A later Pid_init hands
// the same records out again instead of allocating new ones, so repeated
// initialisation never leaks heap; the records are never freed.
PidType* l_records[PID_MAX];

// Controller numbers of PID_MAX or more are absent, like controllers that
// were never created: no access outside the table.
PidType* pid_get(uint8_t nPid) {
  return nPid < PID_MAX ? pStat[nPid] : nullptr;
}

rpid filtered(const PidType* pid, rpid rVal) {
  return (1.0 - pid->rFilter) * rVal + pid->rFilter * pid->rLastS;
}

// True when the change `delta` exceeds rClmpR per unit of sample time;
// *step then holds the largest allowed change in the direction of delta.
bool over_rate(const PidType* pid, rpid delta, rpid* step) {
  const rpid rate = delta / pid->rSmple;
  const rpid sign = rate >= 0.0 ? 1.0 : -1.0;
  *step = pid->rClmpR * sign * pid->rSmple;
  return std::fabs(rate) > pid->rClmpR;
}

}  // namespace

// A count above PID_MAX creates PID_MAX controllers, and glbPid says so.
// Controllers beyond the new count become absent; their records are kept for
// a later call. A reused record is zero-filled again, exactly like a new one.
void Pid_init(uint8_t nPid) {
  const uint8_t count = std::min<uint8_t>(nPid, PID_MAX);
  std::fill(std::begin(pStat), std::end(pStat), nullptr);
  for (uint8_t i = 0; i < count; ++i) {
    if (l_records[i] == nullptr) {
      l_records[i] = static_cast<PidType*>(std::calloc(1, sizeof(PidType)));
    } else {
      *l_records[i] = PidType{};
    }
    pStat[i] = l_records[i];
    Pid_resetErr(i);
  }
  glbPid = count;
}

void Pid_resetErr(uint8_t nPid) {
  PidType* pid = pid_get(nPid);
  if (pid == nullptr) {
    return;
  }
  pid->rErr1 = 0.0;
  pid->rErr2 = 0.0;
  pid->rErr3 = 0.0;
  pid->rOldE = 0.0;
  pid->rNwdE = 0.0;
  pid->rSumE = 0.0;
}

PidType* Pid_setParam(uint8_t nPid, uint8_t pType, rpid rSetP, rpid rStead, rpid rKp, rpid rKi,
                      rpid rKd, rpid rClmpL, rpid rClmpH, rpid rClmpR, rpid rSmple, rpid rFilter) {
  PidType* pid = pid_get(nPid);
  if (pid == nullptr) {
    return nullptr;
  }
  pid->pType = pType;
  pid->rSetP = rSetP;
  pid->rStead = rStead;
  pid->rClmpH = rClmpH;
  pid->rClmpL = rClmpL;
  pid->rClmpR = rClmpR;
  pid->rSmple = rSmple;
  pid->rFilter = rFilter;
  pid->rLastV = rStead;
  pid->rLastS = 0.0;
  if (pType == 0) {
    pid->rKp = rKp;
    pid->rKi = rKp * rKi * rSmple;
    pid->rKd = rKp * rKd / rSmple;
  } else {
    pid->rKp = rKp * (1.0 + rSmple * rKi + rKd / rSmple);
    pid->rKi = -rKp * (1.0 + 2.0 * rKd / rSmple);
    pid->rKd = rKp * rKd / rSmple;
  }
  return pid;
}

rpid Pid_calc(uint8_t nPid, rpid rVal, rpid rSet) {
  const PidType* pid = pid_get(nPid);
  if (pid == nullptr) {
    return 0.0;
  }
  return pid->pType == 0 ? Pid_calcPos(nPid, rVal, rSet) : Pid_calcVel(nPid, rVal, rSet);
}

rpid Pid_calcPos(uint8_t nPid, rpid rVal, rpid rSet) {
  PidType* pid = pid_get(nPid);
  if (pid == nullptr) {
    return 0.0;
  }
  pid->rOldE = pid->rNwdE;
  pid->rErr3 = pid->rErr2;
  pid->rErr2 = pid->rErr1;
  pid->rErr1 = pid->rOldE;
  // The sum runs over the errors up to the previous step.
  const rpid sum = pid->rSumE + pid->rOldE;

  pid->rSetP = rSet;
  const rpid yf = filtered(pid, rVal);
  pid->rNwdE = rSet - yf;

  const rpid deriv = (pid->rNwdE + 3.0 * (pid->rErr1 - pid->rErr2) - pid->rErr3) / 6.0;
  rpid u = pid->rKp * pid->rNwdE + pid->rKi * sum + pid->rKd * deriv + pid->rStead;
  rpid step = 0.0;
  if (over_rate(pid, u - pid->rLastV, &step)) {
    u = pid->rLastV + step;
  }

  // Anti-windup: the sum moves only while the output is within its limits,
  // a value equal to a limit counting as within.
  if (u > pid->rClmpH) {
    u = pid->rClmpH;
  } else if (u < pid->rClmpL) {
    u = pid->rClmpL;
  } else {
    pid->rSumE = sum;
  }

  pid->rLastS = yf;
  pid->rLastV = u;
  return u;
}

rpid Pid_calcVel(uint8_t nPid, rpid rVal, rpid rSet) {
  PidType* pid = pid_get(nPid);
  if (pid == nullptr) {
    return 0.0;
  }
  pid->rErr2 = pid->rErr1;
  pid->rErr1 = pid->rNwdE;

  const rpid yf = filtered(pid, rVal);
  pid->rSetP = rSet;
  pid->rNwdE = rSet - yf;

  rpid delta = pid->rKp * pid->rNwdE + pid->rKi * pid->rErr1 + pid->rKd * pid->rErr2;
  rpid step = 0.0;
  if (over_rate(pid, delta, &step)) {
    delta = step;
  }
  rpid u = pid->rLastV + delta;
  if (u > pid->rClmpH) {
    u = pid->rClmpH;
  } else if (u < pid->rClmpL) {
    u = pid->rClmpL;
  }

  pid->rLastS = yf;
  pid->rLastV = u;
  return u;
}
