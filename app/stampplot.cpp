#include "stampplot.h"

#include "printf_io.h"

namespace {
// Each line is passed to PrintF_print as its format, so none holds a "%".
const char* const kSetupBlock[] = {
    "!TITL ZEB KVRM VEK - taller de control de temperatura\r",
    "!USRS Control PID\r",
    "!AMAX 50\r",
    "!AMIN 10\r",
    "!SPAN 0, 125\r",
    "!SPAN 50, 100\r",
    "!SPAN 10, 50\r",
    "!AMUL 1\r",
    "!TMAX 50\r",
    "!TMIN 0\r",
    "!PNTS 8000\r",
    "!SHFT ON\r",
    "!MAXS\r",
    "!TSMP ON\r",
    "!CMMR ON\r",
    "!CLMM\r",
    "!CLRM\r",
    "!SAVD ON\r",
    "!SAVM ON\r",
    "!RSET\r",
    "!PLOT ON\r",
};
}  // namespace

void StampPlot_init(uint8_t uCom) {
  for (const char* line : kSetupBlock) PrintF_print(uCom, line);
}
