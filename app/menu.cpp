// The menu task: draws the main menu, polls the operator terminal and runs
// the chosen control mode inside its own task until the operator leaves it.
#include "menu.h"

#include <cstdarg>

#include "fmt.h"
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

// Echoes the mode letter after the prompt; the mode then runs until the
// operator leaves it, and the menu is drawn again.
void echo(const char* letter) {
  PrintF_print(COMM_USER, letter);
}
}  // namespace

char* _utilBuffer(char* pBuf, const char* pForm, ...) {
  va_list args;
  va_start(args, pForm);
  Fmt_vformat(pBuf, 255, pForm, args);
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
          echo("M");
          Control_Manual();
          uOpc = 0;
          break;
        case 'O':
        case 'o':
          echo("O");
          Control_OnOff('O');
          uOpc = 0;
          break;
        case 'B':
        case 'b':
          echo("B");
          Control_OnOff('B');
          uOpc = 0;
          break;
        case 'P':
        case 'p':
          echo("P");
          Control_Pid();
          uOpc = 0;
          break;
        default:
          caBuf[0] = 0;
          break;
      }
    }
    Log_log(cagBufLog, "Menu principal");
  }
}
