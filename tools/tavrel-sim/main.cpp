// tavrel-sim: the virtual bench. Boots the station firmware on the simulated
// board, connects its serial ports where the command line says, paces
// virtual time to the wall clock and runs scripted sessions; see --help.
#include "bench.h"

int main(int argc, char** argv) {
  bench::Bench bench(argc, argv);
  return bench.main();
}
