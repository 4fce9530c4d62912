// Writes the sample session as DIR/plot.txt and DIR/bench.csv, to try
// tavrel-plot without the bench.
#include <cstdio>
#include <fstream>
#include <string>

#include "heating_sample.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plot_make_sample DIR\n");
    return 2;
  }
  const plot_sample::Session s = plot_sample::heating_session();
  std::ofstream(std::string(argv[1]) + "/plot.txt", std::ios::binary) << s.stream;
  std::ofstream(std::string(argv[1]) + "/bench.csv", std::ios::binary) << s.csv;
  return 0;
}
