// The process state shared by the tasks, with its initial values.
#include "main.h"

const char cagBufLog[128] = "[log]%s\r\n\n";

RomType RT_sensor[OW_DS18B20] = {};
volatile int16_t temp_raw[OW_DS18B20] = {0, 0};
float temp_flt[OW_DS18B20] = {0.0F, 0.0F};
volatile portTickType temp_tck[OW_DS18B20] = {0, 0};
volatile float Csg_Temp = 0.0F;
volatile float Csg_Old = 0.0F;
volatile int16_t oDac = 0;
volatile int16_t oDac_old = -1;  // never a DAC code: the first refresh draws
volatile int16_t oPwm = 0;
volatile int16_t oPwm_old = -1;
IODig OD_Power = {GPIO0, 22, GPIO_OUT, GPIO_LOW};
IODig OD_Ctrl = {GPIO2, 11, GPIO_OUT, GPIO_LOW};
IODig OD_Hot = {GPIO2, 12, GPIO_OUT, GPIO_LOW};
IODig OD_Cold = {GPIO2, 13, GPIO_OUT, GPIO_LOW};
volatile float Ctrl_Banda1 = 2.0F;
