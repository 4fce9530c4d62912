// Module main: the station's configuration constants, the process state the
// tasks share, and the entry points of the tasks and control modes.
#pragma once

#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"
#include "iodig.h"
#include "romtype.h"

// Sensors on the 1-Wire bus.
#define OW_DS18B20 2  // sensors expected; size of the sensor arrays
#define OW_SPLANTA 0  // plant sensor ("[planta]")
#define OW_SCNTROL 1  // control-block sensor ("[bloque]")

// Setpoint limits, degrees Celsius.
#define CSG_MAX 80.0
#define CSG_MIN 20.0
#define CSG_VALIM(n) (((n) > CSG_MAX) ? CSG_MAX : (((n) < CSG_MIN) ? CSG_MIN : (n)))

// Heater PWM: channel and period in counts (one count is one percent).
#define PWM_OUT 1
#define PWM_RATE 100
#define PWM_VALIM(n) (((n) > PWM_RATE) ? PWM_RATE : (((n) < 0) ? 0 : (n)))

// Serial ports.
#define COMM_PLOT 3  // UART3: StampPlot stream
#define BAUD_PLOT 19200
#define COMM_LOGS 2  // UART2: system log
#define BAUD_LOGS 19200
#define COMM_USER 0  // UART0: operator terminal
#define BAUD_USER 19200

// Screen conventions of the operator terminal.
#define VT100_CLS "\x1b[2J\x1b[H"
#define VT100_POS "\x1b[%d;%dH%s"  // row, column, text
#define VT100_PX 19                // row of the cursor park position
#define VT100_PY 24                // column of the cursor park position
#define VT100_PYIO 21              // column of the digital-output states

// Format of the application's own log messages.
extern const char cagBufLog[128];

// Process state: plain globals, one writing task each, no lock.
extern RomType RT_sensor[OW_DS18B20];
extern volatile int16_t temp_raw[OW_DS18B20];
extern float temp_flt[OW_DS18B20];
extern volatile portTickType temp_tck[OW_DS18B20];
extern volatile float Csg_Temp;
extern volatile float Csg_Old;
extern volatile int16_t oDac;
extern volatile int16_t oDac_old;
extern volatile int16_t oPwm;
extern volatile int16_t oPwm_old;
extern IODig OD_Power;
extern IODig OD_Ctrl;
extern IODig OD_Hot;
extern IODig OD_Cold;
extern volatile float Ctrl_Banda1;

void ResetSalidas(void);

// Task entries.
void vTskMenuPrincipal(void* pvParameters);
void vTskAdquireSensor(void* pvParameters);
void vTskLog(void* pvParameters);

// Control modes, run inside the menu task.
void Control_Manual(void);
void Control_OnOff(uint8_t uTipo);
void Control_Pid(void);

// Kernel hooks.
extern "C" {
void vApplicationMallocFailedHook(void);
void vApplicationStackOverflowHook(xTaskHandle* pxTask, signed char* pcTaskName);
void vApplicationIdleHook(void);
void vApplicationTickHook(void);
}
