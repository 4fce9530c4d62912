// A bank of independent discrete PID controllers addressed by number, each
// in the position form (whole output from an error sum and a smoothed
// derivative) or the velocity form (output change from the last errors),
// with a measurement filter, an output rate limit and an output clamp.
#pragma once

#include <cstdint>

typedef double rpid;

#define PID_MAX 8

struct PidType {
  rpid rOldE;   // e(k-1), working copy of the position form
  rpid rNwdE;   // e(k) = setpoint - filtered measurement
  rpid rErr1;   // e(k-1)
  rpid rErr2;   // e(k-2)
  rpid rErr3;   // e(k-3), position form only
  rpid rSumE;   // error sum, position form only
  rpid rStead;  // bias of the position form; starting output
  rpid rSetP;   // setpoint of the latest step
  rpid rSmple;  // sample time T
  rpid rKp;     // derived coefficients (see Pid_setParam)
  rpid rKi;
  rpid rKd;
  rpid rClmpH;    // upper output limit
  rpid rClmpL;    // lower output limit
  rpid rClmpR;    // largest output change per unit of T
  rpid rFilter;   // measurement filter coefficient, 0 = unfiltered
  rpid rLastS;    // filtered measurement of the latest step
  rpid rLastV;    // output of the latest step
  uint8_t pType;  // 0 position form, otherwise velocity form
};

// Records by controller number; null where a controller does not exist.
extern PidType* pStat[PID_MAX];
// Number of controllers created by the last Pid_init.
extern uint8_t glbPid;

// Creates controllers 0..nPid-1 (at most PID_MAX) with zero-filled records.
void Pid_init(uint8_t nPid);
// Configures a controller and returns its record, or null when it does not
// exist. Note the order: low limit before high limit.
PidType* Pid_setParam(uint8_t nPid, uint8_t pType, rpid rSetP, rpid rStead, rpid rKp, rpid rKi,
                      rpid rKd, rpid rClmpL, rpid rClmpH, rpid rClmpR, rpid rSmple, rpid rFilter);
// One step in the controller's form; 0.0 and no change when it does not exist.
rpid Pid_calc(uint8_t nPid, rpid rVal, rpid rSet);
rpid Pid_calcPos(uint8_t nPid, rpid rVal, rpid rSet);
rpid Pid_calcVel(uint8_t nPid, rpid rVal, rpid rSet);
// Clears the error history and sum; nothing when the controller does not exist.
void Pid_resetErr(uint8_t nPid);
