// The menu task: draws the main menu, polls the operator terminal and runs
// the chosen control mode inside its own task until the operator leaves it.
#include "menu.h"

#include <cstdarg>
#include <cstdio>

#include "log.h"
#include "main.h"
#include "printf_io.h"

namespace {
const char caTit_00[] = "VT100 Emulacion basica...\r\n\n";
const char caTit_01[] = "Estacion de temperatura LPC1769 - contacto: taller de control\r\n";
const char caTit_02[] = "Gestion autonoma de temperatura\r\n\n";
const char caTit_10[] = "Menu principal\r\n\n";
const char caTit_11[] = "Control Manual ....... M\r\n";
const char caTit_12[] = "Control On/Off ....... O\r\n";
const char caTit_13[] = "Control Bandas ....... B\r\n";
const char caTit_14[] = "Control P.I.D......... P\r\n";
const char caTit_15[] = "\nSeleccione una opcion: ";

const char* const kMenu[] = {caTit_00, caTit_01, caTit_02, caTit_10, caTit_11,
                             caTit_12, caTit_13, caTit_14, caTit_15};

constexpr uint32_t kIdlePolls = 500;  // redraw once this many empty polls are exceeded
constexpr uint32_t kPollMs = 50;

uint8_t uOpc;
uint32_t u32_Cnt;

// Echoes the mode letter after the prompt and runs the mode until it returns.
void run_mode(const char* echo, void (*mode)(uint8_t), uint8_t arg) {
  PrintF_print(COMM_USER, echo);
  mode(arg);
  uOpc = 0;
}
void manual(uint8_t) {
  Control_Manual();
}
void pid(uint8_t) {
  Control_Pid();
}
}  // namespace

char* _utilBuffer(char* pBuf, const char* pForm, ...) {
  va_list args;
  va_start(args, pForm);
  vsnprintf(pBuf, 255, pForm, args);
  va_end(args);
  return pBuf;
}

void vTskMenuPrincipal(void* pvParameters) {
  (void)pvParameters;
  char caBuf[255];
  for (;;) {
    PrintF_print(COMM_USER, VT100_CLS);
    for (const char* text : kMenu) PrintF_print(COMM_USER, text);
    uOpc = 1;
    caBuf[0] = 0;
    u32_Cnt = 0;
    while (uOpc != 0) {
      PrintF_scan(COMM_USER, caBuf, kPollMs);
      // Only the first character of a poll counts, compared as a signed byte.
      switch (static_cast<signed char>(caBuf[0])) {
        case 0:
          if (++u32_Cnt > kIdlePolls) uOpc = 0;
          break;
        case 'M':
        case 'm':
          run_mode("M", manual, 0);
          break;
        case 'O':
        case 'o':
          run_mode("O", Control_OnOff, 'O');
          break;
        case 'B':
        case 'b':
          run_mode("B", Control_OnOff, 'B');
          break;
        case 'P':
        case 'p':
          run_mode("P", pid, 0);
          break;
        default:
          caBuf[0] = 0;
          break;
      }
    }
    Log_log(cagBufLog, "Menu principal");
  }
}
