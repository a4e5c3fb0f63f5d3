// tavo: one-dimensional solute transport with mobile/immobile water and rate-limited sorption.
#include "app/command_line.h"

int main(int argc, char** argv) {
  return tavo::run_program(argc, argv);
}
